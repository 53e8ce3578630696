# Writes OUT, a C++ source defining mcp_hub::<FUNC>() with the bytes of IN.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR len "${hex_len} / 2")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace mcp_hub {\nnamespace {\nconst unsigned char kText[] = {${bytes} 0};\n}\nstd::string_view ${FUNC}() { return {reinterpret_cast<const char*>(kText), ${len}}; }\n}  // namespace mcp_hub\n")
