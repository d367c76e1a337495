// The target table name the user types goes into SQL text, so only names of a known shape are accepted.
#pragma once

#include <string_view>

namespace xlimport {

// True for a dotted sequence of parts (owner.table, db.owner.table), each either an identifier made of
// letters of any script, digits, "_", "$" and "#", or a name already quoted in the provider's quotes ("x" for
// most providers, `x` for MySQL, also [x] for SQL Server; a doubled closing quote stands for itself inside).
bool IsValidTableName(std::string_view name, std::string_view provider);

}  // namespace xlimport
