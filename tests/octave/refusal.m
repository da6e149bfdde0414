function identifier = refusal(f)
%REFUSAL  The identifier of the error F() raises, or '' where it raises none.
%   IDENTIFIER = REFUSAL(F)
identifier = "";
try
  f();
catch caught
  identifier = caught.identifier;
end
end
