// The DSN-less ODBC connection string of each driver family. Plain text work, apart from the ODBC provider
// module, so that it is at hand (and tested) without loading the ODBC driver manager.
#include <string>

#include "Provider.h"

namespace xlimport::data::detail {
namespace {

// A value inside braces when it holds characters the connection-string syntax gives a meaning to.
std::string ConnectionValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos &&
      (value.empty() || (value.front() != ' ' && value.back() != ' '))) {
    return value;
  }
  std::string out = "{";
  for (char c : value) {
    if (c == '}') out += '}';
    out += c;
  }
  out += '}';
  return out;
}

// Oracle's server text: host:port:SID becomes a connect descriptor; host:port/service and TNS aliases pass as
// they are.
std::string OracleDbq(const TUniConnection& settings) {
  const std::string& server = settings.Server;
  if (server.find('/') != std::string::npos || server.find('(') != std::string::npos) return server;
  const auto first = server.find(':');
  if (first == std::string::npos) {
    if (settings.Port > 0) return server + ":" + std::to_string(settings.Port);
    return server;
  }
  const auto second = server.find(':', first + 1);
  const std::string host = server.substr(0, first);
  if (second == std::string::npos) return server;  // host:port, the driver's own short form
  const std::string port = server.substr(first + 1, second - first - 1);
  const std::string sid = server.substr(second + 1);
  return "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=" + host + ")(PORT=" + port +
         "))(CONNECT_DATA=(SID=" + sid + ")))";
}

}  // namespace

std::string OdbcConnectionString(const TUniConnection& settings, Dialect dialect, const std::string& driver) {
  std::string out = "DRIVER=" + ConnectionValue(driver) + ";";
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + "=" + ConnectionValue(value) + ";";
  };
  const std::string port = settings.Port > 0 ? std::to_string(settings.Port) : std::string();
  const bool freetds = LowerAscii(driver).find("freetds") != std::string::npos ||
                       LowerAscii(driver).find("libtdsodbc") != std::string::npos;
  if (dialect == Dialect::Oracle) {
    add("DBQ", OracleDbq(settings));
  } else if (dialect == Dialect::SqlServer && !freetds) {
    add("SERVER", port.empty() ? settings.Server : settings.Server + "," + port);
    add("DATABASE", settings.Database);
  } else {
    add("SERVER", settings.Server);
    add("PORT", port);
    add("DATABASE", settings.Database);
    if (freetds) out += "ClientCharset=UTF-8;";
  }
  add("UID", settings.Username);
  add("PWD", settings.Password);
  if (auto extra = Option(settings, "ODBC.ConnectionString")) {
    out += *extra;
    if (!extra->empty() && extra->back() != ';') out += ';';
  }
  return out;
}

}  // namespace xlimport::data::detail
