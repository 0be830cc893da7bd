# Keeps the lines of one form of a source: those between `//#if FORM` and `//#endif` when FORM is
# `want`, and every line outside such blocks; the markers themselves are dropped.
#   awk -v want=gnome43 -f variant.awk SOURCE
# With -v exports=1, adds an ES module export of every top-level function declaration.
/^\/\/#if / { skipping = ($2 != want); next }
/^\/\/#endif/ { skipping = 0; next }
!skipping { print }
exports && match($0, /^function [A-Za-z_$][A-Za-z0-9_$]*/) {
    names = names (names == "" ? "" : ", ") substr($0, 10, RLENGTH - 9)
}
END { if (exports) print "\nexport {" names "};" }
