// Opening bytes as a workbook and checking numbered failures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "BiffBuilder.h"
#include "Exceptions.h"
#include "Stream.h"
#include "XlsFile.h"

namespace bifftest {

inline std::unique_ptr<tabulix::TXlsFile> OpenBytes(const Bytes& bytes) {
  auto file = std::make_unique<tabulix::TXlsFile>();
  tabulix::TMemoryStream stream{std::span<const unsigned char>(bytes)};
  file->Open(stream);
  return file;
}

inline std::unique_ptr<tabulix::TXlsFile> OpenWorkbookStream(const Bytes& workbookStream,
                                                             const std::string& name = "Workbook") {
  return OpenBytes(BuildCompound({{name, workbookStream}}).File);
}

// The numbered code of the failure the action raises; -1 for a plain failure, -2 when nothing is raised.
inline int ErrorCodeOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const tabulix::ETabulixException& e) {
    if (message) *message = e.what();
    return e.ErrorCode();
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return -1;
  }
  return -2;
}

inline Bytes ReadFixture(const std::string& name) {
  std::ifstream in(std::string(BIFF_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bifftest
