function object = oldstyle_object()
%OLDSTYLE_OBJECT  An object of an old-style class, for the modules' tests.
object = class(struct("value", 4), "oldstyle_object");
end
