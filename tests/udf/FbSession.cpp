/*
 * Implements FbSession on the Firebird object API. Each Run opens a transaction, prepares the SQL,
 * builds an input message retyped to the forms of the given Values (writing BLOB parameters
 * first), builds an output message narrowed to 64-bit integer, double, timestamp, VARCHAR or BLOB,
 * then fetches or executes and decodes each row with ReadRow. Engine errors arrive as FbException
 * from the throwing status wrapper and leave as FbError with the formatted status text. The
 * Transaction guard rolls back whenever the commit is not reached. Ref and Status tie interface
 * lifetimes to C++ scopes.
 */
#include "FbSession.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cstring>

namespace tandor::udf_test {
namespace {

using namespace Firebird;

IMaster* Master() { return fb_get_master_interface(); }

// Owns one reference of a Firebird interface (or a disposable object).
template <typename T>
struct Releaser {
  // The deleter prefers release() and falls back to dispose() when T has no release(), so one Ref
  // template covers both kinds of object.
  void operator()(T* p) const {
    if (!p) return;
    if constexpr (requires { p->release(); })
      p->release();
    else
      p->dispose();
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// A status wrapper that throws FbException and is disposed with its scope.
class Status {
 public:
  // One IStatus per scope; the wrapper turns every error status it receives into a thrown
  // FbException.
  Status() : status_(Master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  ThrowStatusWrapper* operator->() { return &wrapper_; }
  ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* status_;
  ThrowStatusWrapper wrapper_;
};

// Formats the engine's status vector into at most 2048 bytes and throws it as FbError, prefixed
// with what was being done, such as the SQL text.
[[noreturn]] void Rethrow(const FbException& e, const std::string& what) {
  char text[2048];
  Master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
  throw FbError(what + ": " + text);
}

// Rolls back unless committed.
class Transaction {
 public:
  Transaction(IAttachment* att, Status& st) : tra_(att->startTransaction(st.get(), 0, nullptr)) {}
  // On success rollback releases the interface itself; only when rollback fails is release called
  // so the reference is not leaked.
  ~Transaction() {
    if (!tra_) return;
    Status st;
    try {
      tra_->rollback(st.get());
    } catch (const FbException&) {
      tra_->release();
    }
  }
  ITransaction* get() { return tra_; }
  // Nulling the pointer after a commit that did not throw keeps the destructor from rolling back
  // an object the commit already released; if commit throws, tra_ stays set and the destructor
  // still rolls back.
  void Commit(Status& st) {
    tra_->commit(st.get());
    tra_ = nullptr;
  }

 private:
  ITransaction* tra_;
};

// Reads the whole BLOB by repeated getSegment calls until RESULT_NO_DATA, appending each chunk of
// up to 32768 bytes; fragments of longer segments are appended the same way.
std::string ReadBlob(IAttachment* att, ITransaction* tra, ISC_QUAD id, Status& st) {
  Ref<IBlob> blob(att->openBlob(st.get(), tra, &id, 0, nullptr));
  std::string out;
  char buffer[32768];
  for (;;) {
    unsigned got = 0;
    const int r = blob->getSegment(st.get(), sizeof buffer, buffer, &got);
    if (r == IStatus::RESULT_NO_DATA) break;
    out.append(buffer, got);
  }
  blob->close(st.get());
  // A successful close frees the blob, so the unique_ptr only lets go instead of calling release a
  // second time.
  blob.release();
  return out;
}

// Creates a BLOB in the given transaction and writes it in segments of at most 32768 bytes, e.g.
// 70000 bytes as 32768, 32768 and 4464; an empty string creates an empty BLOB. The returned id is
// what a BLOB parameter slot holds.
ISC_QUAD WriteBlob(IAttachment* att, ITransaction* tra, const std::string& bytes, Status& st) {
  ISC_QUAD id{};
  Ref<IBlob> blob(att->createBlob(st.get(), tra, &id, 0, nullptr));
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - done, 32768);
    blob->putSegment(st.get(), static_cast<unsigned>(n), bytes.data() + done);
    done += n;
  }
  blob->close(st.get());
  blob.release();
  return id;
}

// Input metadata retyped to the forms of the given values, and the message.
struct Message {
  Ref<IMessageMetadata> meta;
  std::vector<unsigned char> buffer;
};

Message BuildInput(IStatement* stmt, const std::vector<Value>& params, IAttachment* att,
                   ITransaction* tra, Status& st) {
  Message msg;
  Ref<IMessageMetadata> declared(stmt->getInputMetadata(st.get()));
  // A count mismatch throws FbError rather than FbException, so it passes Run's handler unchanged
  // while the transaction still rolls back.
  if (declared->getCount(st.get()) != params.size())
    throw FbError("statement expects " + std::to_string(declared->getCount(st.get())) +
                  " parameters, got " + std::to_string(params.size()));
  Ref<IMetadataBuilder> builder(declared->getBuilder(st.get()));
  // Parameters given as Null match no branch and keep the declared type; only their null indicator
  // is set below.
  for (unsigned i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    if (std::holds_alternative<std::int64_t>(v)) {
      builder->setType(st.get(), i, SQL_INT64);
      builder->setLength(st.get(), i, 8);
      builder->setScale(st.get(), i, 0);
    } else if (std::holds_alternative<double>(v)) {
      builder->setType(st.get(), i, SQL_DOUBLE);
      builder->setLength(st.get(), i, 8);
      builder->setScale(st.get(), i, 0);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      builder->setType(st.get(), i, SQL_VARYING);
      // The VARCHAR length is the string's byte size, raised to 1 for an empty string; character
      // set 0 passes the bytes through unconverted.
      builder->setLength(st.get(), i, static_cast<unsigned>(std::max<std::size_t>(1, s->size())));
      builder->setCharSet(st.get(), i, 0);
    } else if (std::holds_alternative<Blob>(v)) {
      builder->setType(st.get(), i, SQL_BLOB);
      builder->setLength(st.get(), i, 8);
      builder->setSubType(st.get(), i, 0);
    } else if (std::holds_alternative<Stamp>(v)) {
      builder->setType(st.get(), i, SQL_TIMESTAMP);
      builder->setLength(st.get(), i, 8);
    }
  }
  // Offsets and the total length come from the retyped metadata, so the buffer layout matches what
  // was just set.
  msg.meta.reset(builder->getMetadata(st.get()));
  msg.buffer.assign(msg.meta->getMessageLength(st.get()), 0);
  for (unsigned i = 0; i < params.size(); ++i) {
    unsigned char* data = msg.buffer.data() + msg.meta->getOffset(st.get(), i);
    auto* null = reinterpret_cast<short*>(msg.buffer.data() + msg.meta->getNullOffset(st.get(), i));
    const Value& v = params[i];
    *null = std::holds_alternative<Null>(v) ? -1 : 0;
    if (auto* n = std::get_if<std::int64_t>(&v)) {
      std::memcpy(data, n, 8);
    } else if (auto* d = std::get_if<double>(&v)) {
      std::memcpy(data, d, 8);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      // VARYING data is a 2-byte length followed by the bytes, e.g. "abc" is stored as 3, 'a',
      // 'b', 'c'.
      const auto len = static_cast<ISC_USHORT>(s->size());
      std::memcpy(data, &len, 2);
      std::memcpy(data + 2, s->data(), s->size());
    } else if (auto* b = std::get_if<Blob>(&v)) {
      // The BLOB is created in the statement's own transaction, so the id is valid when the
      // statement runs and is committed or rolled back with it.
      const ISC_QUAD id = WriteBlob(att, tra, b->bytes, st);
      std::memcpy(data, &id, sizeof id);
    } else if (auto* t = std::get_if<Stamp>(&v)) {
      const ISC_TIMESTAMP ts{t->date, t->time};
      std::memcpy(data, &ts, sizeof ts);
    }
  }
  return msg;
}

// Output metadata retyped to the plain forms read back by ReadRow.
Message BuildOutput(IStatement* stmt, Status& st) {
  Message msg;
  Ref<IMessageMetadata> declared(stmt->getOutputMetadata(st.get()));
  const unsigned count = declared->getCount(st.get());
  Ref<IMetadataBuilder> builder(declared->getBuilder(st.get()));
  for (unsigned i = 0; i < count; ++i) {
    // Clearing the lowest bit drops the nullable flag so the switch sees the bare type.
    const unsigned type = declared->getType(st.get(), i) & ~1u;
    const int scale = declared->getScale(st.get(), i);
    switch (type) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // Scaled integers become double, e.g. a NUMERIC with scale -2 holding 12.34 is read as
        // 12.34 instead of the raw 1234.
        builder->setType(st.get(), i, scale == 0 ? SQL_INT64 : SQL_DOUBLE);
        builder->setLength(st.get(), i, 8);
        builder->setScale(st.get(), i, 0);
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        builder->setType(st.get(), i, SQL_DOUBLE);
        builder->setLength(st.get(), i, 8);
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP:
        builder->setType(st.get(), i, SQL_TIMESTAMP);
        builder->setLength(st.get(), i, 8);
        break;
      case SQL_TEXT:
      case SQL_VARYING:
      // Text and BLOB columns keep their declared length and subtype; CHAR is only changed to
      // VARYING just below.
      case SQL_BLOB:
        break;
      default:
        // Any type not listed is asked for as a 64-byte VARCHAR and is read back as text.
        builder->setType(st.get(), i, SQL_VARYING);
        builder->setLength(st.get(), i, 64);
        break;
    }
    // Retyping CHAR to VARYING gives it a 2-byte length prefix, so ReadRow needs only one text
    // layout.
    if (type == SQL_TEXT) builder->setType(st.get(), i, SQL_VARYING);
  }
  msg.meta.reset(builder->getMetadata(st.get()));
  msg.buffer.assign(msg.meta->getMessageLength(st.get()), 0);
  return msg;
}

// Decodes the current contents of the output buffer, so it must be called after each successful
// fetch or execute and before the next one overwrites it.
Row ReadRow(const Message& out, IAttachment* att, ITransaction* tra, Status& st) {
  Row row;
  const unsigned count = out.meta->getCount(st.get());
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* data = out.buffer.data() + out.meta->getOffset(st.get(), i);
    short null = 0;
    std::memcpy(&null, out.buffer.data() + out.meta->getNullOffset(st.get(), i), 2);
    // Any nonzero indicator is taken as NULL and the slot's data bytes are not looked at.
    if (null) {
      row.emplace_back(Null{});
      continue;
    }
    switch (out.meta->getType(st.get(), i) & ~1u) {
      case SQL_INT64: {
        std::int64_t v;
        std::memcpy(&v, data, 8);
        row.emplace_back(v);
        break;
      }
      case SQL_DOUBLE: {
        double v;
        std::memcpy(&v, data, 8);
        row.emplace_back(v);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, data, sizeof v);
        row.emplace_back(Stamp{v.timestamp_date, v.timestamp_time});
        break;
      }
      case SQL_VARYING: {
        ISC_USHORT len;
        std::memcpy(&len, data, 2);
        row.emplace_back(std::string(reinterpret_cast<const char*>(data) + 2, len));
        break;
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof id);
        // BLOB contents are read at once in the same transaction, while the id is still valid.
        row.emplace_back(Blob{ReadBlob(att, tra, id, st)});
        break;
      }
      default:
        // Only the types BuildOutput produces are expected here; anything else throws FbError.
        throw FbError("unexpected column type");
    }
  }
  return row;
}

// Builds the database parameter block with user name and password; SQL dialect 3 is added only
// when creating, since it fixes the new database's dialect.
std::vector<unsigned char> LoginParams(const std::string& user, const std::string& password,
                                       bool create, Status& st) {
  Ref<IXpbBuilder> dpb(
      Master()->getUtilInterface()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0));
  dpb->insertString(st.get(), isc_dpb_user_name, user.c_str());
  dpb->insertString(st.get(), isc_dpb_password, password.c_str());
  if (create) dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
  const unsigned char* p = dpb->getBuffer(st.get());
  // The bytes are copied out because the buffer belongs to the builder, which the Ref releases on
  // return.
  return {p, p + dpb->getBufferLength(st.get())};
}

}  // namespace

struct FbSession::Impl {
  IAttachment* att = nullptr;

  // A successful detach releases the attachment; release is called only after a failed detach. A
  // null att, as after Drop, skips both.
  ~Impl() {
    if (!att) return;
    Status st;
    try {
      att->detach(st.get());
    } catch (const FbException&) {
      att->release();
    }
  }

  // Runs one statement in a transaction of its own and returns every row it produced, committing
  // only when nothing threw.
  std::vector<Row> Run(const std::string& sql, const std::vector<Value>& params) {
    Status st;
    try {
      Transaction tra(att, st);
      std::vector<Row> rows;
      {
        // The argument 3 prepares in SQL dialect 3; prefetching metadata lets the input and output
        // descriptions come without further round trips.
        Ref<IStatement> stmt(att->prepare(st.get(), tra.get(), 0, sql.c_str(), 3,
                                          IStatement::PREPARE_PREFETCH_METADATA));
        Message in = BuildInput(stmt.get(), params, att, tra.get(), st);
        Message out = BuildOutput(stmt.get(), st);
        const unsigned type = stmt->getType(st.get());
        // Only SELECT statements open a cursor; every row is fetched until fetchNext stops
        // returning RESULT_OK.
        if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
          Ref<IResultSet> rs(stmt->openCursor(st.get(), tra.get(), in.meta.get(), in.buffer.data(),
                                              out.meta.get(), 0));
          while (rs->fetchNext(st.get(), out.buffer.data()) == IStatus::RESULT_OK)
            rows.push_back(ReadRow(out, att, tra.get(), st));
          rs->close(st.get());
          rs.release();
        } else {
          // Other statements run once; those with output columns, such as procedure calls that
          // return values, yield exactly one row and the rest none.
          const bool hasOutput = out.meta->getCount(st.get()) > 0;
          stmt->execute(st.get(), tra.get(), in.meta.get(), in.buffer.data(),
                        hasOutput ? out.meta.get() : nullptr,
                        hasOutput ? out.buffer.data() : nullptr);
          if (hasOutput) rows.push_back(ReadRow(out, att, tra.get(), st));
        }
      }
      tra.Commit(st);
      return rows;
    } catch (const FbException& e) {
      Rethrow(e, sql);
    }
  }
};

FbSession::FbSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FbSession::~FbSession() = default;

// Creates a new database file and keeps its attachment; a failure surfaces as FbError naming the
// database.
std::unique_ptr<FbSession> FbSession::Create(const std::string& database, const std::string& user,
                                             const std::string& password) {
  Status st;
  auto impl = std::make_unique<Impl>();
  try {
    const auto dpb = LoginParams(user, password, true, st);
    Ref<IProvider> provider(Master()->getDispatcher());
    impl->att = provider->createDatabase(st.get(), database.c_str(),
                                         static_cast<unsigned>(dpb.size()), dpb.data());
  } catch (const FbException& e) {
    Rethrow(e, "create database " + database);
  }
  return std::unique_ptr<FbSession>(new FbSession(std::move(impl)));
}

// Attaches to an existing database without setting a dialect in the parameter block.
std::unique_ptr<FbSession> FbSession::Attach(const std::string& database, const std::string& user,
                                             const std::string& password) {
  Status st;
  auto impl = std::make_unique<Impl>();
  try {
    const auto dpb = LoginParams(user, password, false, st);
    Ref<IProvider> provider(Master()->getDispatcher());
    impl->att = provider->attachDatabase(st.get(), database.c_str(),
                                         static_cast<unsigned>(dpb.size()), dpb.data());
  } catch (const FbException& e) {
    Rethrow(e, "attach database " + database);
  }
  return std::unique_ptr<FbSession>(new FbSession(std::move(impl)));
}

// Runs the statement and discards any rows it returned.
void FbSession::Execute(const std::string& sql, const std::vector<Value>& params) {
  impl_->Run(sql, params);
}

std::vector<Row> FbSession::Query(const std::string& sql, const std::vector<Value>& params) {
  return impl_->Run(sql, params);
}

// Fetches all rows first and then checks the count, so a result of zero or two rows both throw
// after the transaction has committed.
Row FbSession::QueryRow(const std::string& sql, const std::vector<Value>& params) {
  auto rows = impl_->Run(sql, params);
  if (rows.size() != 1)
    throw FbError(sql + ": expected one row, got " + std::to_string(rows.size()));
  return std::move(rows.front());
}

void FbSession::Drop() {
  Status st;
  try {
    impl_->att->dropDatabase(st.get());
    // A successful drop ends the attachment, so the pointer is cleared to keep the Impl destructor
    // from detaching it; after this, calls that use att must not be made.
    impl_->att = nullptr;
  } catch (const FbException& e) {
    Rethrow(e, "drop database");
  }
}

}  // namespace tandor::udf_test
