#pragma once
// The one exception type of the database layer: the client library's status
// vector turned into a message, with the Firebird error codes (the engine's
// lost-connection check needs them), the SQL code and the SQLSTATE.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandor {

class EIBError : public std::runtime_error {
 public:
  EIBError(std::string message, std::vector<int64_t> codes, int sqlCode, std::string sqlState)
      : std::runtime_error(std::move(message)),
        codes_(std::move(codes)),
        sqlCode_(sqlCode),
        sqlState_(std::move(sqlState)) {}
  // A layer error without a server status (for example a bad parameter name).
  explicit EIBError(std::string message) : std::runtime_error(std::move(message)) {}

  // First Firebird error code of the status vector, 0 when none.
  int64_t IBErrorCode() const { return codes_.empty() ? 0 : codes_.front(); }
  const std::vector<int64_t>& Codes() const { return codes_; }
  bool HasCode(int64_t code) const;
  int SQLCode() const { return sqlCode_; }
  const std::string& SQLState() const { return sqlState_; }

 private:
  std::vector<int64_t> codes_;
  int sqlCode_ = 0;
  std::string sqlState_;
};

}  // namespace tandor
