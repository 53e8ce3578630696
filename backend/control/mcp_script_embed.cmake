# Writes OUT, a C++ source defining control::embedded_mcp_script() with the
# bytes of IN (UTF-8 text: bytes above 0x7f are kept as unsigned values).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR len "${hex_len} / 2")
file(WRITE ${OUT} "// Generated from scripts/zeb_korvane_mcp.py; do not edit.\n#include <string_view>\nnamespace control {\nnamespace {\nconst unsigned char kScript[] = {${bytes} 0};\n}\nstd::string_view embedded_mcp_script() { return {reinterpret_cast<const char*>(kScript), ${len}}; }\n}  // namespace control\n")
