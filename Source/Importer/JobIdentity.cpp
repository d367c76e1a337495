/*
 * Names an import job by its content: DescribeImportJob fills the struct from the workbook file's
 * present state, Key hashes the fields, and FileStem shortens that hash. A changed size or
 * modification time therefore makes another job.
 */
#include "JobIdentity.h"

#include <nettle/sha2.h>

#include "ResumeState.h"

namespace xlimport {

std::string TImportJob::Key() const {
  // Each field ends with a NUL, so no two different jobs give the same bytes.
  std::string text;
  // The order and decimal form of these fields shape the key; changing either, or adding a field,
  // gives existing jobs new keys.
  for (const std::string& field : {Workbook, std::to_string(Size), std::to_string(Modified), Sheet, Table,
                                   std::to_string(FirstRow), std::to_string(EndRow), Target}) {
    text += field;
    text += '\0';
  }
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Half of the 32 digest bytes, high digit first: 0xA7 gives "a7".
  for (int i = 0; i < 16; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 15];
  }
  return key;
}

std::string TImportJob::FileStem() const {
  return TableFileStem(Table) + "." + Key().substr(0, 12);
}

std::optional<TImportJob> DescribeImportJob(const std::string& workbook, const std::string& sheet,
                                            const std::string& table, int firstRow, int endRow,
                                            const std::string& target) {
  const std::optional<TResumeState> source = DescribeImportSource(workbook, sheet, table);
  if (!source) return std::nullopt;
  TImportJob job;
  // Taken from source, not from the argument, since the path's spelling is hashed.
  job.Workbook = source->Workbook;
  job.Size = source->Size;
  job.Modified = source->Modified;
  job.Sheet = sheet;
  job.Table = table;
  job.FirstRow = firstRow;
  job.EndRow = endRow;
  job.Target = target;
  return job;
}

}  // namespace xlimport
