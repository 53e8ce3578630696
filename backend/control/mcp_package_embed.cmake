# Writes OUT, a C++ source defining control::embedded_mcp_package() with every
# module (*.py) of the package folder DIR, in name order (UTF-8 text: bytes
# above 0x7f are kept as unsigned values).
file(GLOB files RELATIVE ${DIR} ${DIR}/*.py)
list(SORT files)
set(arrays "")
set(rows "")
set(i 0)
foreach(name ${files})
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_len)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  math(EXPR len "${hex_len} / 2")
  string(APPEND arrays "const unsigned char kModule${i}[] = {${bytes} 0};\n")
  string(APPEND rows "      {\"${name}\", std::string(reinterpret_cast<const char*>(kModule${i}), ${len})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT} "// Generated from scripts/zkmcp; do not edit.\n#include \"control/mcp_script.h\"\nnamespace control {\nnamespace {\n${arrays}}  // namespace\nconst McpPackage& embedded_mcp_package() {\n  static const McpPackage package = {\n${rows}  };\n  return package;\n}\n}  // namespace control\n")
