#include <cstdio>
#include <memory>

#include "ConsolePassword.h"
#include "Importer.h"
#include "Verbs.h"
#include "XlsFile.h"

namespace xlimport::cli {

tabulix::TXlsFile& OpenWorkbook(const std::string& fileName, const tabulix::TTextOptions& text) {
  auto file = std::make_unique<tabulix::TXlsFile>();
  file->Text = text;
  UseConsoleWorkbookPassword(file->Encryption);
  // The verbs show values: a formula that cannot be decoded keeps its cached result.
  file->IgnoreInvalidFormulas = true;
  {
    // Opening an encrypted workbook may take seconds before it asks for the password.
    const TEchoOff quiet(file->Encryption.OnPassword != nullptr);
    file->Open(fileName);
  }
  if (const int undecodable = file->UndecodableFormulaCount(); undecodable > 0)
    std::fprintf(stderr, "xlimport: %s\n", UndecodableFormulasWarning(undecodable).c_str());
#if defined(__SANITIZE_ADDRESS__)
  // Leak checkers cannot see the records that packed cell entries point to: free the workbook at exit. Made
  // after the load, so it goes before the process-wide records its cells refer to.
  static std::unique_ptr<tabulix::TXlsFile> afterLoad;
  afterLoad = std::move(file);
  return *afterLoad;
#else
  static tabulix::TXlsFile* kept = nullptr;
  delete kept;
  kept = file.release();
  return *kept;
#endif
}

}  // namespace xlimport::cli
