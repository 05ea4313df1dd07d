# Writes a C++ source that holds the known-games document as one array of bytes.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT}
  "#include \"app/library/known_games_document.hpp\"\n"
  "namespace quenda::library {\n"
  "namespace { constexpr char document[] = {${bytes}}; }\n"
  "std::string_view known_games_document() { return {document, sizeof document}; }\n"
  "}  // namespace quenda::library\n")
