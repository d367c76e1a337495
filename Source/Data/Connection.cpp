// TUniConnection and TUniQuery: provider selection, transaction rules, password scrubbing.
#include <algorithm>

#include "Provider.h"

namespace xlimport::data {

using detail::EqualsIgnoreCase;

// Runs SQL for queries over one database session and decides when its transactions begin, commit
// and roll back. Connect picks a provider module by name and keeps the session it returns. A query
// borrows its connection, which in turn lists its queries, so that closing can release their
// prepared statements before the session goes. Execute and ExecSQL pass their work to
// InTransactionScope, as Open does when AutoCommit is off. Errors caught here and passed on go
// through Fail, which strips the password from the text.
TUniConnection::TUniConnection() = default;

// Unlinks the queries by hand first: with connection_ null, a query destroyed later returns early
// from SetConnection(nullptr) and does not touch this object. Close then finds an empty list and
// just ends the session.
TUniConnection::~TUniConnection() {
  for (TUniQuery* query : queries_) {
    query->ReleaseStatement();
    query->connection_ = nullptr;
  }
  queries_.clear();
  Close();
}

std::string TUniConnection::Scrub(std::string message) const {
  // Drivers should never echo a password, but a connection string or a server's error may; very short
  // passwords are left alone because replacing them would garble ordinary words.
  if (Password.size() >= 3) {
    // The search resumes after the inserted stars. With password "abc", "x abc y" matches at 2,
    // becomes "x *** y" and continues at 5; without the step, a password of "***" would match its
    // own replacement forever.
    for (std::size_t at = message.find(Password); at != std::string::npos; at = message.find(Password, at)) {
      message.replace(at, Password.size(), "***");
      at += 3;
    }
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

void TUniConnection::Fail(const std::exception& e) const {
  throw EDatabaseError(Scrub(e.what()));
}

// The name checks throw inside the try block, so a wrong name goes through Fail like a driver
// error. SQL Server, Oracle and ODBC share one module, told apart by the dialect.
void TUniConnection::Connect() {
  Close();
  try {
    const std::string& p = ProviderName;
    if (EqualsIgnoreCase(p, "MySQL") || EqualsIgnoreCase(p, "MariaDB")) {
      session_ = detail::ConnectThroughModule("mysql", *this, detail::Dialect::MySql);
    } else if (EqualsIgnoreCase(p, "PostgreSQL")) {
      session_ = detail::ConnectThroughModule("postgres", *this, detail::Dialect::Postgres);
    } else if (EqualsIgnoreCase(p, "SQLite")) {
      session_ = detail::ConnectThroughModule("sqlite", *this, detail::Dialect::Sqlite);
    } else if (EqualsIgnoreCase(p, "SQL Server")) {
      session_ = detail::ConnectThroughModule("odbc", *this, detail::Dialect::SqlServer);
    } else if (EqualsIgnoreCase(p, "Oracle")) {
      session_ = detail::ConnectThroughModule("odbc", *this, detail::Dialect::Oracle);
    } else if (EqualsIgnoreCase(p, "ODBC")) {
      session_ = detail::ConnectThroughModule("odbc", *this, detail::Dialect::Odbc);
    } else if (p.empty()) {
      throw EDatabaseError("No provider name is set");
    } else {
      throw EDatabaseError("Unknown provider \"" + p +
                           "\" (known: MySQL, PostgreSQL, SQLite, SQL Server, Oracle, ODBC)");
    }
  } catch (const std::exception& e) {
    session_.reset();
    Fail(e);
  }
}

// Statements go before the session because they depend on it. Queries stay linked and keep their
// SQL and parameters, so Execute after a reconnect prepares again.
void TUniConnection::Close() {
  for (TUniQuery* query : queries_) {
    query->ReleaseStatement();
    query->active_ = false;
  }
  if (session_ && inTransaction_) {
    try {
      session_->Rollback();
    } catch (const std::exception&) {
      // The connection is being dropped; the server discards the open transaction with it.
    }
  }
  inTransaction_ = false;
  session_.reset();
}

detail::Session& TUniConnection::RequireSession() {
  if (!session_) throw EDatabaseError("The connection is not open");
  return *session_;
}

// With AutoCommit on, begins, runs work and commits in one call; with it off, begins when no
// transaction is open and leaves it open for later calls. A failure then rolls back everything
// since that begin: an error in the third batch also discards the first two.
template <class Work>
void TUniConnection::InTransactionScope(Work&& work) {
  detail::Session& session = RequireSession();
  try {
    if (!inTransaction_) {
      if (AutoCommit)
        session.BeginForOneCall();
      else
        session.Begin();
      inTransaction_ = true;
    }
    work(session);
    if (AutoCommit) {
      // Cleared before the commit, so that a failing commit goes straight to Fail with no rollback
      // after it.
      inTransaction_ = false;
      session.Commit();
    }
  } catch (const std::exception& e) {
    if (inTransaction_) {
      inTransaction_ = false;
      try {
        session.Rollback();
      } catch (const std::exception&) {
        // The first failure is the one worth reporting; a failed rollback leaves nothing committed either.
      }
    }
    Fail(e);
  }
}

void TUniConnection::ExecSQL(std::string_view sql) {
  InTransactionScope([&](detail::Session& s) { s.ExecDirect(sql); });
}

std::string TUniConnection::QuoteIdentifier(std::string_view name) const {
  if (!session_) throw EDatabaseError("The connection is not open");
  return session_->QuoteIdentifier(name);
}

void TUniConnection::Commit() {
  if (!session_ || !inTransaction_) return;
  inTransaction_ = false;
  try {
    session_->Commit();
  } catch (const std::exception& e) {
    Fail(e);
  }
}

void TUniConnection::Rollback() {
  if (!session_ || !inTransaction_) return;
  inTransaction_ = false;
  try {
    session_->Rollback();
  } catch (const std::exception& e) {
    Fail(e);
  }
}

void TUniConnection::Attach(TUniQuery* query) {
  queries_.push_back(query);
}

void TUniConnection::Detach(TUniQuery* query) {
  std::erase(queries_, query);
}

// ---- TUniQuery ----

TUniQuery::TUniQuery() = default;

TUniQuery::TUniQuery(TUniConnection* connection) {
  SetConnection(connection);
}

TUniQuery::~TUniQuery() {
  SetConnection(nullptr);
}

// Drops the result and the statement before switching, since the statement belongs to the old
// connection's session. Both sides of the link change here together; nullptr unlinks, and the
// current connection changes nothing.
void TUniQuery::SetConnection(TUniConnection* connection) {
  if (connection == connection_) return;
  Close();
  ReleaseStatement();
  if (connection_) connection_->Detach(this);
  connection_ = connection;
  if (connection_) connection_->Attach(this);
}

// The statement goes first, so parsed_ is still there while it is destroyed. An empty statement_
// tells Execute to prepare again.
void TUniQuery::ReleaseStatement() {
  statement_.reset();
  parsed_.reset();
}

TUniConnection& TUniQuery::RequireConnection() const {
  if (!connection_) throw EDatabaseError("The query has no connection");
  return *connection_;
}

void TUniQuery::SetSQL(std::string sql) {
  Close();
  ReleaseStatement();
  sql_ = std::move(sql);
  // Names only; the dialect-specific rewrite happens on prepare. Generic lexing finds the same names for
  // ordinary statements.
  const detail::ParsedSql parsed =
      detail::ParseSql(sql_, connection_ && connection_->Connected() ? connection_->session_->SqlDialect()
                                                                     : detail::Dialect::Odbc);
  std::vector<TParam> params;
  params.reserve(parsed.Names.size());
  for (const std::string& name : parsed.Names) {
    TParam& p = params.emplace_back();
    p.Name = name;
  }
  params_.params_ = std::move(params);
  // The new parameters have no elements yet, so Execute refuses to run them until they are given a
  // length.
  params_.valueCount_ = 0;
}

void TUniQuery::Open() {
  Close();
  TUniConnection& connection = RequireConnection();
  // Filled as locals and moved into the members after success, so a failed query leaves this one
  // closed and empty.
  std::vector<TField> fields;
  detail::Rows rows;
  if (connection.AutoCommit) {
    // A single statement commits on its own; no transaction stays open for a read.
    try {
      connection.RequireSession().Query(sql_, fields, rows);
    } catch (const std::exception& e) {
      connection.Fail(e);
    }
  } else {
    connection.InTransactionScope([&](detail::Session& s) { s.Query(sql_, fields, rows); });
  }
  fields_ = std::move(fields);
  fieldIndex_.clear();
  fieldIndex_.reserve(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fieldIndex_.emplace(detail::LowerAscii(fields_[i].FieldName), i);
  rows_ = std::move(rows);
  active_ = true;
}

void TUniQuery::Close() {
  active_ = false;
  fields_.clear();
  fieldIndex_.clear();
  rows_.clear();
}

const TField* TUniQuery::FindField(std::string_view name) const {
  // The first field of that name wins, as a scan in order would find it.
  const auto found = fieldIndex_.find(detail::LowerAscii(std::string(name)));
  return found == fieldIndex_.end() ? nullptr : &fields_[found->second];
}

const TField& TUniQuery::FieldByName(std::string_view name) const {
  const TField* field = FindField(name);
  if (!field) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

void TUniQuery::Execute(std::size_t iterations, std::size_t offset) {
  TUniConnection& connection = RequireConnection();
  if (iterations == 0) return;
  const std::size_t paramCount = params_.Count();
  // Elements offset to offset + iterations - 1 must exist: offset 100 with 50 iterations needs 150
  // elements, so a ValueCount of 120 throws before a transaction begins.
  if (paramCount > 0 && offset + iterations > params_.ValueCount()) {
    throw EDatabaseError("Execute of " + std::to_string(iterations) + " rows from element " +
                         std::to_string(offset) + " exceeds the parameters' " +
                         std::to_string(params_.ValueCount()) + " elements");
  }
  connection.InTransactionScope([&](detail::Session& session) {
    if (paramCount == 0) {
      for (std::size_t k = 0; k < iterations; ++k) session.ExecDirect(sql_);
      return;
    }
    // Prepared on the first run and kept for later ones. Both members are set after Prepare
    // succeeds, so a failure leaves statement_ empty and the next Execute tries again.
    if (!statement_) {
      auto parsed = std::make_unique<detail::ParsedSql>(detail::ParseSql(sql_, session.SqlDialect()));
      if (parsed->Names.size() != paramCount) {
        throw EDatabaseError("The statement's placeholders do not match its parameters");
      }
      statement_ = session.Prepare(*parsed, params_);
      parsed_ = std::move(parsed);
    }
    statement_->Execute(params_, offset, iterations);
  });
}

}  // namespace xlimport::data
