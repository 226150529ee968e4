# Writes OUT, a C++ source holding the helper images LOW and HIGH as byte arrays.
function(bytes_of file var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
bytes_of(${LOW} low)
bytes_of(${HIGH} high)
file(WRITE ${OUT}.tmp "// Generated from the board helper's images; do not edit.
#include \"helper_images.h\"

namespace koraxctl {

const unsigned char kHelperLowImage[] = {
    ${low}};
const unsigned kHelperLowSize = sizeof kHelperLowImage;
const unsigned char kHelperHighImage[] = {
    ${high}};
const unsigned kHelperHighSize = sizeof kHelperHighImage;

}  // namespace koraxctl
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
