/*
 * Runs one SQL statement on a TIBDatabase inside a TIBTransaction. Prepare rewrites named
 * parameters into positions when ParamCheck is set, reads the output columns with their buffer
 * offsets, and maps each input position to a TIBParam, so a repeated name shares one value. Each
 * ExecQuery builds an input message from the values' own types, then opens a cursor for a select
 * or executes any other statement. Fetched rows land in one output buffer that TIBField reads at
 * column offsets. The statement registers with its transaction, and TransactionEnded or
 * DetachTransaction drop its cursor.
 */
#include "IBSQL.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "DateTime.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "SqlParams.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

using namespace Firebird;

namespace {

bool IsFloatType(unsigned sqlType) {
  return sqlType == kSqlDouble || sqlType == kSqlFloat || sqlType == kSqlDFloat;
}

// A text that the client reads as a double; any other text is left to the
// server, which reports it in its own words.
bool ReadsAsDouble(const std::string& text) {
  // Only std::invalid_argument means the text is not a number; any other exception from
  // ParseDouble reaches the caller.
  try {
    ParseDouble(text);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Reads through memcpy, so p needs no alignment for T.
template <class T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// ---------------------------------------------------------------- TIBField

const TColumnInfo& TIBField::Info() const { return owner_->columns_.at(index_); }

bool TIBField::IsNull() const {
  // With no current row (before the first fetch, after the last one or after Close) every field
  // reads as null. The null indicator is 16 bits wide, and any nonzero value means null.
  if (!owner_->hasRow_) return true;
  const auto& c = Info();
  return Load<int16_t>(owner_->outBuf_.data() + c.NullOffset) != 0;
}

Variant TIBField::AsVariant() const {
  if (IsNull()) return Variant::MakeNull();
  const auto& c = Info();
  const unsigned char* p = owner_->outBuf_.data() + c.Offset;
  switch (c.SQLType) {
    // CHAR returns all Length bytes, padding included, while VARCHAR carries a two-byte length in
    // front of its text.
    case kSqlText:
      return Variant(std::string(reinterpret_cast<const char*>(p), c.Length));
    case kSqlVarying: {
      const auto len = Load<uint16_t>(p);
      return Variant(std::string(reinterpret_cast<const char*>(p + 2), len));
    }
    case kSqlShort:
    case kSqlLong:
    case kSqlInt64: {
      const int64_t v = c.SQLType == kSqlShort  ? Load<int16_t>(p)
                        : c.SQLType == kSqlLong ? Load<int32_t>(p)
                                                : Load<int64_t>(p);
      // A negative scale keeps the stored integer together with its scale, so a long holding 1234
      // with scale -2 returns Decimal{1234, -2}, meaning 12.34. Unscaled SMALLINT and INTEGER both
      // return int32.
      if (c.Scale < 0) return Variant(Decimal{v, c.Scale});
      if (c.SQLType == kSqlInt64) return Variant(v);
      return Variant(static_cast<int32_t>(v));
    }
    case kSqlFloat:
      return Variant(static_cast<double>(Load<float>(p)));
    case kSqlDouble:
    case kSqlDFloat:
      return Variant(Load<double>(p));
    case kSqlTimestamp:
      return Variant(FromIscTimestamp(Load<int32_t>(p), Load<uint32_t>(p + 4)));
    case kSqlTypeDate:
      return Variant(FromIscTimestamp(Load<int32_t>(p), 0));
    case kSqlTypeTime: {
      // A time of day alone: day 0 of TDateTime plus the fraction.
      const uint32_t t = Load<uint32_t>(p);
      // The stored time counts 1/10000 s, which makes 864000000 per day: noon is stored as
      // 432000000 and becomes 0.5.
      return Variant(TDateTime{static_cast<double>(t) / 864000000.0});
    }
    case kSqlBlob:
      // Every call reads the whole blob again through the statement's transaction.
      return Variant(owner_->ReadBlob(p));
    case kSqlBoolean:
      return Variant(*p != 0);
    case kSqlNull:
      return Variant::MakeNull();
    default:
      return Variant();  // arrays and unknown types: no value available
  }
}

// ---------------------------------------------------------------- TIBSQL

bool TIBParam::IsSecretName(const std::string& name) {
  // The test is a case-insensitive substring match: "DB_PASSWORD" contains "PASSW" and "USER_PWD"
  // contains "PWD", so both count as secret.
  const std::string upper = text::Upper(name);
  for (const char* part : {"PSW", "PASSW", "PWD", "SECRET"})
    if (upper.find(part) != std::string::npos) return true;
  return false;
}

TIBSQL::TIBSQL(TIBDatabase* db, TIBTransaction* tr) {
  SetDatabase(db);
  SetTransaction(tr);
}

// Errors from freeing the statement are swallowed so the destructor never throws; the transaction
// then forgets this address.
TIBSQL::~TIBSQL() {
  try {
    Unprepare();
  } catch (...) {
  }
  if (tr_) tr_->UnregisterStatement(this);
}

TIBSQL::TIBSQL(TIBSQL&& other) noexcept { *this = std::move(other); }

// The target's own statement is freed first. Because the transaction holds statement addresses,
// other's entry there is replaced by this one. other is left with no database, no transaction, no
// handles and at end of data, so its destructor neither frees nor unregisters anything.
TIBSQL& TIBSQL::operator=(TIBSQL&& other) noexcept {
  if (this == &other) return *this;
  try {
    Unprepare();
  } catch (...) {
    // The statement is freed either way.
  }
  if (tr_) tr_->UnregisterStatement(this);
  db_ = std::exchange(other.db_, nullptr);
  tr_ = std::exchange(other.tr_, nullptr);
  if (tr_) {
    tr_->UnregisterStatement(&other);
    tr_->RegisterStatement(this);
  }
  sql_ = std::move(other.sql_);
  ParamCheck = other.ParamCheck;
  stmt_ = std::move(other.stmt_);
  cursor_ = std::move(other.cursor_);
  outMeta_ = std::move(other.outMeta_);
  outBuf_ = std::move(other.outBuf_);
  columns_ = std::move(other.columns_);
  params_ = std::move(other.params_);
  positionParam_ = std::move(other.positionParam_);
  inputInfo_ = std::move(other.inputInfo_);
  inMeta_ = std::move(other.inMeta_);
  inSignature_ = std::move(other.inSignature_);
  inBuf_ = std::move(other.inBuf_);
  stmtType_ = other.stmtType_;
  eof_ = std::exchange(other.eof_, true);
  hasRow_ = std::exchange(other.hasRow_, false);
  rowsAffected_ = std::exchange(other.rowsAffected_, 0);
  rowsPending_ = std::exchange(other.rowsPending_, false);
  return *this;
}

void TIBSQL::SetDatabase(TIBDatabase* db) {
  // A statement handle belongs to one attachment, so switching databases unprepares, while the
  // same database keeps everything.
  if (db == db_) return;
  Unprepare();
  db_ = db;
}

void TIBSQL::SetTransaction(TIBTransaction* tr) {
  // Only the cursor is closed; the prepared statement is kept.
  if (tr == tr_) return;
  Close();
  if (tr_) tr_->UnregisterStatement(this);
  tr_ = tr;
  if (tr_) tr_->RegisterStatement(this);
}

void TIBSQL::SetSQL(std::string sql) {
  // The same text keeps the prepared statement and any open cursor. Other text unprepares, but
  // parameter values remain.
  if (sql == sql_) return;
  Unprepare();
  sql_ = std::move(sql);
}

std::string TIBSQL::Context() const {
  return db_ ? "Database \"" + db_->DatabaseName + "\"" : std::string();
}

// The checks run in this order, so the message names the first thing missing.
void TIBSQL::CheckReady() const {
  if (!db_) throw EIBError("Statement has no database");
  if (!tr_) throw EIBError("Statement has no transaction");
  if (!db_->Connected()) throw EIBError("Database \"" + db_->DatabaseName + "\" is not connected");
  if (!tr_->InTransaction()) throw EIBError("Transaction is not active");
}

void TIBSQL::Unprepare() {
  Close();
  RowsAffected();  // the count goes with the statement handle
  if (stmt_) {
    // A failed free is not reported, and the handle is dropped either way.
    fb::Status st;
    stmt_->free(&st);
    fb::Closed(stmt_, st);
  }
  outMeta_.reset();
  inMeta_.reset();
  inSignature_.clear();
  columns_.clear();
  inputInfo_.clear();
  positionParam_.clear();
  // Parameter values stay: callers may set them before preparing.
}

void TIBSQL::ReadColumns(IMessageMetadata* meta) {
  fb::Status st;
  columns_.clear();
  const unsigned n = meta->getCount(&st);
  st.Check();
  for (unsigned i = 0; i < n; ++i) {
    TColumnInfo c;
    c.Name = meta->getAlias(&st, i);
    c.FieldName = meta->getField(&st, i);
    c.Relation = meta->getRelation(&st, i);
    // The low bit of the type marks a nullable column. It is cleared here so types compare with
    // the kSql constants, and BuildInput sets it again.
    c.SQLType = meta->getType(&st, i) & ~1u;
    c.Scale = meta->getScale(&st, i);
    c.SubType = meta->getSubType(&st, i);
    c.Length = meta->getLength(&st, i);
    c.CharSet = meta->getCharSet(&st, i);
    c.Nullable = meta->isNullable(&st, i);
    c.Offset = meta->getOffset(&st, i);
    c.NullOffset = meta->getNullOffset(&st, i);
    st.Check();
    if (c.Name.empty()) c.Name = c.FieldName;
    columns_.push_back(std::move(c));
  }
  // One zeroed buffer holds a whole row, with each column's value and null flag at their own
  // offsets.
  outBuf_.assign(meta->getMessageLength(&st), 0);
  st.Check();
}

void TIBSQL::Prepare() {
  // An already prepared statement is kept as it is, whatever has changed since.
  if (stmt_) return;
  CheckReady();
  std::string text = sql_;
  std::vector<std::string> names;
  // With ParamCheck, named parameters are rewritten into positional ones, and Names gives each
  // position's name.
  if (ParamCheck) {
    ParsedSql parsed = ParseNamedParams(sql_);
    text = std::move(parsed.Text);
    names = std::move(parsed.Names);
  }
  fb::Status st;
  fb::Ref<IStatement> s(db_->Attachment()->prepare(&st, tr_->Handle(), 0, text.c_str(),
                                                   static_cast<unsigned>(db_->SQLDialect),
                                                   IStatement::PREPARE_PREFETCH_METADATA));
  st.Check(Context());
  stmt_ = std::move(s);
  stmtType_ = stmt_->getType(&st);
  outMeta_.reset(stmt_->getOutputMetadata(&st));
  fb::Ref<IMessageMetadata> inMeta(stmt_->getInputMetadata(&st));
  st.Check(Context());
  ReadColumns(outMeta_.get());

  // Input positions and their parameters (a repeated name shares one value).
  const unsigned nIn = inMeta->getCount(&st);
  st.Check(Context());
  // Positions beyond the parsed names get an empty name, and every unnamed position gets a
  // parameter of its own.
  names.resize(std::max<size_t>(names.size(), nIn));
  std::vector<TIBParam> old;
  old.swap(params_);
  positionParam_.clear();
  inputInfo_.clear();
  // Position names x, x, y give params_ {x, y} and positionParam_ {0, 0, 1}.
  for (unsigned i = 0; i < nIn; ++i) {
    TColumnInfo c;
    c.SQLType = inMeta->getType(&st, i) & ~1u;
    c.Scale = inMeta->getScale(&st, i);
    c.SubType = inMeta->getSubType(&st, i);
    c.Length = inMeta->getLength(&st, i);
    c.CharSet = inMeta->getCharSet(&st, i);
    st.Check(Context());
    std::string name = names[i].empty() ? "" : names[i];
    size_t idx = params_.size();
    if (!name.empty()) {
      for (size_t k = 0; k < params_.size(); ++k)
        if (params_[k].Name() == name) idx = k;
    }
    if (idx == params_.size()) {
      TIBParam p(name);
      c.Name = name;
      p.info_ = c;
      // Keep values set before the statement was (re)prepared.
      for (auto& o : old)
        if (!name.empty() && o.Name() == name) {
          // A value set before this prepare, whether through ParamByName ahead of time or for an
          // earlier text, is copied by exact name, secret flag included. Unnamed parameters start
          // empty.
          p.value_ = o.value_;
          p.secret_ = o.secret_;
        }
      params_.push_back(std::move(p));
    }
    positionParam_.push_back(idx);
    inputInfo_.push_back(c);
  }
}

TIBParam* TIBSQL::FindParam(const std::string& name) {
  // Names compare case-insensitively. The returned pointer is into params_, so it goes stale when
  // params_ grows.
  const std::string want = text::Upper(name);
  for (auto& p : params_)
    if (text::Upper(p.Name()) == want) return &p;
  return nullptr;
}

TIBParam& TIBSQL::ParamByName(const std::string& name) {
  // Before preparing with ParamCheck, names are taken from the text so values can be set ahead of
  // time, and Prepare later carries them over. This only runs when the list is empty or lacks the
  // name, and it adds only missing names.
  if (!stmt_ && ParamCheck) {
    // Parameters are known from the text before preparing.
    if (params_.empty() || !FindParam(name)) {
      for (const auto& n : ParseNamedParams(sql_).Names)
        if (!n.empty() && !FindParam(n)) params_.emplace_back(n);
    }
  }
  if (TIBParam* p = FindParam(name)) return *p;
  // A name absent from the text throws, and so does any lookup made before preparing without
  // ParamCheck.
  throw EIBError("Parameter \"" + name + "\" not found in statement \"" + sql_ + "\"");
}

TIBField TIBSQL::Fields(size_t i) const {
  if (i >= columns_.size())
    throw EIBError("Column index " + std::to_string(i) + " out of range in \"" + sql_ + "\"");
  return TIBField(this, i);
}

int TIBSQL::FieldIndex(const std::string& name) const {
  // The requested name is trimmed on the right and compared case-insensitively, and the first
  // match wins.
  const std::string want = text::Upper(text::TrimRight(name));
  for (size_t i = 0; i < columns_.size(); ++i)
    if (text::Upper(columns_[i].Name) == want) return static_cast<int>(i);
  return -1;
}

TIBField TIBSQL::FieldByName(const std::string& name) const {
  const int i = FieldIndex(name);
  if (i < 0) throw EIBError("Field \"" + name + "\" not found in \"" + sql_ + "\"");
  return TIBField(this, static_cast<size_t>(i));
}

void TIBSQL::WriteBlob(const std::string& data, unsigned char* idPtr) {
  fb::Status st;
  ISC_QUAD id{};
  // The blob is created in the statement's transaction. Its id is written into the message only
  // after a successful close.
  fb::Ref<IBlob> blob(db_->Attachment()->createBlob(&st, tr_->Handle(), &id, 0, nullptr));
  st.Check(Context());
  size_t pos = 0;
  while (pos < data.size()) {
    // Segments are at most 32768 bytes, so 70000 bytes go as 32768, 32768 and 4464. Empty data
    // gives a blob with no segments.
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - pos, 32768));
    blob->putSegment(&st, chunk, data.data() + pos);
    if (st.Failed()) {
      // The error is taken before the cancel, and the cancel uses its own status, so the message
      // stays the one from the failed write.
      EIBError e = st.ToError(Context());
      fb::Status st2;
      blob->cancel(&st2);
      fb::Closed(blob, st2);
      throw e;
    }
    pos += chunk;
  }
  blob->close(&st);
  fb::Closed(blob, st);
  st.Check(Context());
  std::memcpy(idPtr, &id, sizeof id);
}

std::string TIBSQL::ReadBlob(const unsigned char* idPtr) const {
  ISC_QUAD id;
  std::memcpy(&id, idPtr, sizeof id);
  fb::Status st;
  fb::Ref<IBlob> blob(db_->Attachment()->openBlob(&st, tr_->Handle(), &id, 0, nullptr));
  st.Check(Context());
  std::string out;
  char buf[32768];
  for (;;) {
    unsigned len = 0;
    const int r = blob->getSegment(&st, sizeof buf, buf, &len);
    // RESULT_SEGMENT means the segment was larger than the buffer and the rest follows in the next
    // call; both results are appended.
    if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT) {
      out.append(buf, len);
      continue;
    }
    if (r == IStatus::RESULT_NO_DATA) break;
    st.Check(Context());  // the holder releases the blob
  }
  // A failed close is not reported, and the data read so far is returned.
  blob->close(&st);
  fb::Closed(blob, st);
  return out;
}

// The input message is built from the values' own types; the server
// converts them to the parameter types as CAST would.
void TIBSQL::BuildInput() {
  // Works in two passes: first a wire type per position, plus a signature of four numbers each,
  // then the values themselves. The metadata and buffer are rebuilt only when the signature
  // changed: sending "ab" and then "cd" reuses them, while "abc" changes the length and forces a
  // rebuild.
  const size_t n = inputInfo_.size();
  std::vector<unsigned> sig;
  sig.reserve(n * 4);
  struct Wire {
    unsigned type;
    unsigned length;
    int scale;
    unsigned charset;
    int subType;
  };
  std::vector<Wire> wires(n);
  for (size_t i = 0; i < n; ++i) {
    const TColumnInfo& in = inputInfo_[i];
    const Variant& v = params_[positionParam_[i]].Value();
    Wire w{in.SQLType, in.Length, in.Scale, in.CharSet, in.SubType};
    const bool textual = in.SQLType == kSqlText || in.SQLType == kSqlVarying;
    if (v.IsEmpty()) {
      // keep the declared type; only the NULL flag is set
    } else if (in.SQLType == kSqlBlob) {
      // BLOB parameters take any value as its text
    } else if (v.Is<std::string>() && IsFloatType(in.SQLType) &&
               ReadsAsDouble(v.Get<std::string>())) {
      // The server's own reading of a decimal text is not exact (nor does it
      // take every double): a floating-point value travels as its double.
      w = {kSqlDouble, 8, 0, 0, 0};
    } else if (v.Is<std::string>()) {
      // The VARCHAR length is the text's byte length, but at least 1. The character set is passed
      // on only for a textual parameter, otherwise 0 is sent.
      w = {kSqlVarying, static_cast<unsigned>(std::max<size_t>(v.Get<std::string>().size(), 1)), 0,
           textual ? in.CharSet : 0u, 0};
    } else if (v.Is<int32_t>()) {
      w = {kSqlLong, 4, 0, 0, 0};
    } else if (v.Is<int64_t>()) {
      w = {kSqlInt64, 8, 0, 0, 0};
    } else if (v.Is<bool>()) {
      // A bool goes as BOOLEAN only to a BOOLEAN parameter; anywhere else it goes as the integer 1
      // or 0.
      w = in.SQLType == kSqlBoolean ? Wire{kSqlBoolean, 1, 0, 0, 0} : Wire{kSqlLong, 4, 0, 0, 0};
    } else if (v.Is<double>()) {
      w = {kSqlDouble, 8, 0, 0, 0};
    } else if (v.Is<Decimal>()) {
      // A Decimal travels as its raw integer with its scale, so Decimal{1234, -2} arrives as
      // 12.34.
      w = {kSqlInt64, 8, v.Get<Decimal>().Scale, 0, 0};
    } else if (v.Is<TDateTime>()) {
      w = {kSqlTimestamp, 8, 0, 0, 0};
    } else {
      throw EIBError("Parameter \"" + params_[positionParam_[i]].Name() +
                     "\" has a value of a type that cannot be sent");
    }
    // This is reached only with an empty value, since every other branch sets a concrete type.
    if (w.type == kSqlNull) w = {kSqlVarying, 1, 0, 0, 0};  // untyped "?": send text
    wires[i] = w;
    sig.insert(sig.end(), {w.type, w.length, static_cast<unsigned>(w.scale), w.charset});
  }
  fb::Status st;
  if (!inMeta_ || sig != inSignature_) {
    fb::Ref<IMessageMetadata> base(stmt_->getInputMetadata(&st));
    st.Check(Context());
    fb::Ref<IMetadataBuilder> b(base->getBuilder(&st));
    st.Check(Context());
    for (unsigned i = 0; i < n; ++i) {
      const Wire& w = wires[i];
      // Every position is marked nullable so that its NULL flag is honoured.
      b->setType(&st, i, w.type | 1u);
      if (w.type == kSqlText || w.type == kSqlVarying || w.type == kSqlBlob) {
        b->setCharSet(&st, i, w.charset);
        if (w.type == kSqlBlob) b->setSubType(&st, i, w.subType);
      }
      // A BLOB keeps the length from the base metadata, which is the size of its id.
      if (w.type != kSqlBlob) b->setLength(&st, i, w.length);
      b->setScale(&st, i, w.scale);
      st.Check(Context());
    }
    inMeta_.reset(b->getMetadata(&st));
    st.Check(Context());
    inSignature_ = std::move(sig);
    // The buffer is resized and zeroed only here, when the layout changes.
    inBuf_.assign(inMeta_->getMessageLength(&st), 0);
    st.Check(Context());
  }
  for (unsigned i = 0; i < n; ++i) {
    const Variant& v = params_[positionParam_[i]].Value();
    const unsigned off = inMeta_->getOffset(&st, i);
    const unsigned nullOff = inMeta_->getNullOffset(&st, i);
    st.Check(Context());
    unsigned char* p = inBuf_.data() + off;
    if (v.IsEmpty()) {
      // -1 in the indicator sends NULL, and the value bytes are left as they are.
      Store<int16_t>(inBuf_.data() + nullOff, -1);
      continue;
    }
    Store<int16_t>(inBuf_.data() + nullOff, 0);
    const Wire& w = wires[i];
    switch (w.type) {
      case kSqlBlob:
        // Each execution with a value writes a new blob and puts its id into the message.
        WriteBlob(v.AsString(), p);
        break;
      case kSqlVarying: {
        const std::string s = v.AsString();
        Store<uint16_t>(p, static_cast<uint16_t>(s.size()));
        std::memcpy(p + 2, s.data(), s.size());
        break;
      }
      case kSqlLong:
        Store<int32_t>(p, v.Is<bool>() ? (v.Get<bool>() ? 1 : 0) : v.AsInteger());
        break;
      case kSqlInt64:
        Store<int64_t>(p, v.Is<Decimal>() ? v.Get<Decimal>().Value : v.AsInt64());
        break;
      case kSqlBoolean:
        *p = v.AsBoolean() ? 1 : 0;
        break;
      case kSqlDouble:
        Store<double>(p, v.AsDouble());
        break;
      case kSqlTimestamp: {
        int32_t d;
        uint32_t t;
        ToIscTimestamp(v.AsDateTime(), d, t);
        Store<int32_t>(p, d);
        Store<uint32_t>(p + 4, t);
        break;
      }
      default:
        break;
    }
  }
}

void TIBSQL::ExecQuery() {
  // Any open cursor is closed before the statement runs again.
  CheckReady();
  Close();
  try {
    ExecuteTraced();
  } catch (const std::exception& e) {
    // Failures in prepare, input building and execution are all traced as errors, then rethrown
    // unchanged.
    if (db_) db_->Trace(kTraceError, TTraceEvent::Error, this, e.what());
    throw;
  }
}

void TIBSQL::ExecuteTraced() {
  Prepare();
  BuildInput();
  // The trace comes after the input is built, so the parameter values it can show are final.
  db_->Trace(kTraceExecute, TTraceEvent::Execute, this);
  fb::Status st;
  ITransaction* tra = tr_->Handle();
  rowsAffected_ = 0;
  rowsPending_ = false;
  if (stmtType_ == isc_info_sql_stmt_select || stmtType_ == isc_info_sql_stmt_select_for_upd) {
    fb::Ref<IResultSet> rs(
        stmt_->openCursor(&st, tra, inMeta_.get(), inBuf_.data(), outMeta_.get(), 0));
    st.Check(Context());
    cursor_ = std::move(rs);
    eof_ = false;
    // The first row is fetched at once, so Eof is already true for an empty result.
    Next();
  } else {
    // An output message is passed only when the statement has columns, such as a procedure call
    // returning values; that single row is then readable and Eof is false.
    stmt_->execute(&st, tra, inMeta_.get(), inBuf_.data(),
                   columns_.empty() ? nullptr : outMeta_.get(),
                   columns_.empty() ? nullptr : outBuf_.data());
    st.Check(Context());
    hasRow_ = !columns_.empty();
    eof_ = !hasRow_;
    // The affected count is fetched lazily by the first RowsAffected call; selects report 0.
    rowsPending_ = true;
  }
}

int64_t TIBSQL::RowsAffected() const {
  // The server is asked once per execution, and a failed request counts as 0.
  if (rowsPending_ && stmt_) {
    rowsPending_ = false;
    fb::Status st;
    rowsAffected_ = static_cast<int64_t>(stmt_->getAffectedRecords(&st));
    if (st.Failed()) rowsAffected_ = 0;
  }
  return rowsAffected_;
}

void TIBSQL::Next() {
  // Without a cursor, as after a non-select, Next just ends the data.
  if (!cursor_) {
    hasRow_ = false;
    eof_ = true;
    return;
  }
  fb::Status st;
  const int r = cursor_->fetchNext(&st, outBuf_.data());
  if (r == IStatus::RESULT_OK) {
    hasRow_ = true;
    return;
  }
  hasRow_ = false;
  eof_ = true;
  // End of data is not an error; any other result throws after the row state has been cleared.
  if (r != IStatus::RESULT_NO_DATA) st.Check(Context());
}

void TIBSQL::Close() {
  // The row state is cleared and the cursor moved out first, so even a failed close leaves no
  // cursor behind, and the error is raised afterwards.
  hasRow_ = false;
  eof_ = true;
  fb::Ref<IResultSet> rs = std::move(cursor_);
  if (!rs) return;
  fb::Status st;
  rs->close(&st);
  fb::Closed(rs, st);
  st.Check(Context());
}

// Works like Close but silently, ignoring errors from closing a cursor whose transaction has
// ended. The prepared statement stays.
void TIBSQL::TransactionEnded() {
  hasRow_ = false;
  eof_ = true;
  fb::Ref<IResultSet> rs = std::move(cursor_);
  if (!rs) return;
  fb::Status st;
  rs->close(&st);
  fb::Closed(rs, st);
}

// Forgets the transaction without calling UnregisterStatement on it.
void TIBSQL::DetachTransaction() {
  TransactionEnded();
  tr_ = nullptr;
}

}  // namespace tandor
