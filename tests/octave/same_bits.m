function same = same_bits(a, b)
%SAME_BITS  Whether two double arrays have the same size and the same bits.
%   SAME = SAME_BITS(A, B)
same = isequal(size(a), size(b)) && isequal(num2hex(a(:)), num2hex(b(:)));
end
