// bundlegen BUILD_DIR OUT.cpp FUNCTION: turns a page build into the generated bundle source.
// The output is rewritten only when its text changes, so an unchanged build recompiles nothing.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "tools/bundlegen/collect.h"
#include "tools/bundlegen/emit_cpp.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bundlegen BUILD_DIR OUT.cpp FUNCTION\n";
    return 2;
  }
  try {
    bundlegen::CollectedBundle bundle = bundlegen::collect_bundle(argv[1]);
    bool has_start_page = false;
    for (const auto& f : bundle.files) has_start_page |= f.path == "/index.html";
    // Every unknown path is answered with the start page: a build without one is broken.
    if (!has_start_page) throw std::runtime_error(std::string("no index.html in ") + argv[1]);

    std::string text = bundlegen::emit_cpp(bundle, argv[3]);
    std::ifstream old(argv[2], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "bundlegen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
