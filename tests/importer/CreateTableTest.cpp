// Tables created from the header rows of real workbooks (xlsxwriter, and the same recalculated and saved by
// LibreOffice: tests/fixtures/create_table/make_create_table.py), read back from every database.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace xlimport::test {
namespace {

// The macro must expand to a string literal, since it is joined to the next literal at compile
// time. The closing slash is needed because bare file names are appended.
const std::string kFixtures = XLIMPORT_SOURCE_DIR "/tests/fixtures/create_table/";

// The count is of copies, not of bytes: "Ü" takes two bytes in UTF-8, so 31 copies make 62 bytes.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Runs its tests once for each name that TargetNames() gives. The two helpers hide the differences
// in SQL between the databases, so the test body can state a single expectation.
class CreateFromHeader : public TEveryDatabase {
 protected:
  // The created table's columns as "name type", as the database reports them.
  std::vector<std::string> Columns(data::TUniConnection& db, const std::string& table) {
    // The table name is compared as text with the catalog's own spelling, so it has to be passed
    // exactly as the database stored it. Whatever is neither SQLite nor MySQL takes the last
    // branch, which relies on current_schema().
    const std::string provider = target.Settings.Provider;
    const std::string sql =
        provider == "SQLite"
            ? "SELECT name || ' ' || type FROM pragma_table_info('" + table + "') ORDER BY cid"
        : provider == "MySQL"
            ? "SELECT CONCAT(column_name, ' ', data_type) FROM information_schema.columns WHERE table_schema "
              "= "
              "DATABASE() AND table_name = '" +
                  table + "' ORDER BY ordinal_position"
            : "SELECT column_name || ' ' || data_type FROM information_schema.columns WHERE table_schema = "
              "current_schema() AND table_name = '" +
                  table + "' ORDER BY ordinal_position";
    return ReadRows(db, sql);
  }
  // A whole number as the database divides it in double precision.
  std::string AsDouble(const std::string& column) const {
    // Without the conversion, id / 7 on whole numbers would be an integer division in SQLite and
    // PostgreSQL, giving 0 for id 1. In MySQL, multiplying by the double literal 1e0 makes the
    // whole expression a double.
    const std::string provider = target.Settings.Provider;
    return provider == "MySQL" ? column + " * 1e0" : "CAST(" + column + " AS DOUBLE PRECISION)";
  }
};

TEST_P(CreateFromHeader, TypesNamesAndValuesOfRealWorkbooks) {
  const std::string provider = target.Settings.Provider;
  std::string table = "ct_rules_" + GetParam();
  // PostgreSQL folds unquoted names to lower case, and Columns() looks the name up as exact text.
  // A capital taken over from the parameter would make that lookup come back empty.
  for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Header texts of 71 characters (142 bytes), alike in their first 70: cut to the identifiers' length and
  // kept apart.
  const std::string longA = provider == "MySQL"        ? Repeat("Ü", 64)
                            : provider == "PostgreSQL" ? Repeat("Ü", 31)
                                                       : Repeat("Ü", 70) + "a";
  // The suffix has to fit within the limit too. MySQL counts 64 characters, so 62 remain before
  // "_2". PostgreSQL counts 63 bytes: 30 two-byte characters and the suffix make 62, and one more
  // character would make 64. SQLite cuts nothing, so there the last letter alone tells the two
  // names apart.
  const std::string longB = provider == "MySQL"        ? Repeat("Ü", 62) + "_2"
                            : provider == "PostgreSQL" ? Repeat("Ü", 30) + "_2"
                                                       : Repeat("Ü", 70) + "b";
  // Matched by position with the names below, so both lists must keep the same order and length.
  const std::vector<std::string> types =
      provider == "SQLite" ? std::vector<std::string>{"BIGINT",   "REAL", "TEXT", "BIGINT", "TEXT", "TIME",
                                                      "DATETIME", "TEXT", "TEXT", "BIGINT", "TEXT", "REAL"}
      : provider == "MySQL"
          ? std::vector<std::string>{"bigint",   "double", "text", "bigint", "text", "time",
                                     "datetime", "text",   "text", "bigint", "text", "double"}
          : std::vector<std::string>{"bigint",
                                     "double precision",
                                     "text",
                                     "bigint",
                                     "text",
                                     "time without time zone",
                                     "timestamp without time zone",
                                     "text",
                                     "text",
                                     "bigint",
                                     "text",
                                     "double precision"};
  // "Column_E" is the substitute name for a fifth column whose header gives no text of its own.
  const std::vector<std::string> names = {"id",    "ratio", "label", "flag",     "Column_E", "at",
                                          "stamp", longA,   longB,   "tab here", "d",        "q"};
  std::vector<std::string> expectedColumns;
  for (size_t i = 0; i < names.size(); ++i) expectedColumns.push_back(names[i] + " " + types[i]);

  // Read as the file holds it (the default) and loaded whole.
  for (const auto& [file, stream] :
       {std::pair{"header_rules.xlsx", true}, std::pair{"header_rules.xls", true},
        std::pair{"header_rules.xlsx", false}}) {
    SCOPED_TRACE(std::string(file) + (stream ? ", streamed" : ", loaded"));
    auto db = OpenDirect(target);
    // Each round needs the table to be missing, or CreatedTable() below could not be true after
    // the first round.
    db->ExecSQL("DROP TABLE IF EXISTS " + table);
    TRecordingHost host;
    TImporter importer(host);
    importer.CreateMissingTable = true;
    importer.StreamRows = stream;
    importer.OpenWorkbook(kFixtures + file);
    TConnectionSettings settings = target.Settings;
    settings.TableName = table;
    // A failed ASSERT leaves the whole test, so the remaining rounds do not run either. The log's
    // last line is added to tell why.
    ASSERT_TRUE(importer.Connect(settings)) << host.Last();
    ASSERT_TRUE(importer.CreatedTable());
    ASSERT_TRUE(importer.Import()) << host.Last();

    EXPECT_EQ(Columns(*db, table), expectedColumns);
    // Needed for "Column_E", whose capitals PostgreSQL would fold, and for "tab here", whose space
    // would end the name.
    auto q = [&](const std::string& name) { return db->QuoteIdentifier(name); };
    // Formula results as they were saved: text, booleans as 1 and 0, an error as NULL in a number column.
    EXPECT_EQ(
        ReadRows(*db, "SELECT id, label, flag, " + q("Column_E") + ", at, stamp, " + q("tab here") +
                          ", d FROM " + table + " ORDER BY id"),
        (std::vector<std::string>{
            "1|n1|0|x1|09:30:01|2024-02-29 13:45:31|10|d1", "2|n2|0|x2|09:30:02|2024-02-29 13:45:32|20|d2",
            "3|n3|1|x3|09:30:03|2024-02-29 13:45:33|30|d3", "4|n4|1|x4|09:30:04|2024-02-29 13:45:34|40|d4",
            "5|n5|1|x5|09:30:05|2024-02-29 13:45:35|50|d5"}));
    // Every digit of the formulas' numbers: equal to the same division done by the database.
    EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM " + table + " WHERE ratio = " + AsDouble("id") + " / 7"),
              std::vector<std::string>{"5"});
    EXPECT_EQ(ReadRows(*db, "SELECT id FROM " + table + " WHERE q IS NULL"), std::vector<std::string>{"3"});
    // For id 3 the divisor is 0. NULLIF makes it NULL, which avoids a division error and leaves
    // the comparison not true, so four of five rows count. For id 1 the value is 1 / -2 = -0.5.
    EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM " + table + " WHERE q = 1 / NULLIF(" + AsDouble("id") +
                                " - 3, 0)"),
              std::vector<std::string>{"4"});
  }
}

// The last argument supplies the name shown for each database. The parameter itself also ends up
// in the table name, so the databases' tables are named apart.
INSTANTIATE_TEST_SUITE_P(Databases, CreateFromHeader, testing::ValuesIn(TargetNames()), TargetName);

}  // namespace
}  // namespace xlimport::test
