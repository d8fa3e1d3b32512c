/*
 * Checks how connection strings are split into protocol, server, path, host and port, and the
 * checks built on that split. A parameterized suite passes each string through
 * ParseConnectionString and IsLocalConnection and compares all five parts. Plain tests cover three
 * more things: CheckReachable refusing named-pipe and SPX forms with a TCP/IP rewrite in its
 * message, the service manager name derived from the server, and CheckLocalServerThread refusing
 * local databases off the main thread.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/ConnectionString.h"
#include "text/TextError.h"

namespace tandor::text {
namespace {

// One expected parse, whose name serves as both the test name and the printed form of the case.
struct FormCase {
  const char* name;
  std::string text;
  ConnectionProtocol protocol;
  std::string server;
  std::string path;
  std::string host;
  std::string port;
};

// Lets gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ConnectionFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ConnectionFormTest, Parses) {
  const FormCase& c = GetParam();
  const ConnectionTarget t = ParseConnectionString(c.text);
  EXPECT_EQ(t.protocol, c.protocol);
  EXPECT_EQ(t.server, c.server);
  EXPECT_EQ(t.path, c.path);
  EXPECT_EQ(t.host, c.host);
  EXPECT_EQ(t.port, c.port);
  // IsLocalConnection must agree with the parser: it is true exactly for strings that parse as
  // Local.
  EXPECT_EQ(IsLocalConnection(c.text), c.protocol == ConnectionProtocol::Local);
}

using P = ConnectionProtocol;
// Server keeps the written form, port and brackets included, while host drops them. Local forms
// report "Local Server" with empty host and port, and a leading colon or a single drive letter
// does not make a host. An "@" means SPX only before the first ":", so in TCP/IP and local forms
// it stays part of the path.
INSTANTIATE_TEST_SUITE_P(
    ConnectionStrings, ConnectionFormTest,
    testing::Values(FormCase{"DriveLetter", "C:\\data\\db.gdb", P::Local, "Local Server",
                             "C:\\data\\db.gdb", "", ""},
                    FormCase{"AbsolutePath", "/var/lib/tandor/x.fdb", P::Local, "Local Server",
                             "/var/lib/tandor/x.fdb", "", ""},
                    FormCase{"RelativePath", "x.fdb", P::Local, "Local Server", "x.fdb", "", ""},
                    FormCase{"ColonFirst", ":x.fdb", P::Local, "Local Server", ":x.fdb", "", ""},
                    FormCase{"Empty", "", P::Local, "Local Server", "", "", ""},
                    FormCase{"HostAndPath", "localhost:/var/db/x.fdb", P::TcpIp, "localhost",
                             "/var/db/x.fdb", "localhost", ""},
                    FormCase{"HostAndWindowsPath", "server:C:\\db\\x.gdb", P::TcpIp, "server",
                             "C:\\db\\x.gdb", "server", ""},
                    FormCase{"HostPort", "db1/3051:/db/x.fdb", P::TcpIp, "db1/3051", "/db/x.fdb",
                             "db1", "3051"},
                    FormCase{"HostService", "db1/gds_db:alias", P::TcpIp, "db1/gds_db", "alias",
                             "db1", "gds_db"},
                    FormCase{"Ipv6", "[::1]:/db/x.fdb", P::TcpIp, "[::1]", "/db/x.fdb", "::1", ""},
                    FormCase{"Ipv6Port", "[fe80::1]/3050:/x.fdb", P::TcpIp, "[fe80::1]/3050",
                             "/x.fdb", "fe80::1", "3050"},
                    FormCase{"NamedPipe", "\\\\srv\\c:\\db\\x.gdb", P::NamedPipe, "srv",
                             "c:\\db\\x.gdb", "srv", ""},
                    FormCase{"NamedPipeServerOnly", "\\\\srv", P::NamedPipe, "srv", "", "srv", ""},
                    FormCase{"Spx", "nw1@sys:db\\x.gdb", P::Spx, "nw1", "sys:db\\x.gdb", "nw1", ""},
                    FormCase{"AtInTcpPath", "host:/data/a@b.fdb", P::TcpIp, "host", "/data/a@b.fdb",
                             "host", ""},
                    FormCase{"AtInLocalPath", "/data/a@b.fdb", P::Local, "Local Server",
                             "/data/a@b.fdb", "", ""}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(CheckReachable, NetworkAndLocalFormsPass) {
  // The second argument is an optional label, and both TCP/IP and local forms pass.
  EXPECT_NO_THROW(CheckReachable("localhost:/db/x.fdb", "DBId:1"));
  EXPECT_NO_THROW(CheckReachable("/db/x.fdb"));
}

TEST(CheckReachable, NamedPipeAndSpxFailNamingTheStringAndTheWayOut) {
  try {
    CheckReachable("\\\\srv\\c:\\db\\x.gdb", "DBId:5");
    // Reached only if no TextError escapes, and marks the test failed.
    FAIL();
  } catch (const TextError& e) {
    // The message quotes the string, adds the label in brackets, and suggests the same server and
    // path joined by ":" for TCP/IP.
    EXPECT_EQ(
        std::string(e.what()),
        "Cannot reach database \"\\\\srv\\c:\\db\\x.gdb\" [DBId:5]: named pipes (\\\\server\\path) "
        "cannot "
        "be used on this system; write the connection string as \"srv:c:\\db\\x.gdb\" (TCP/IP)");
  }
  try {
    CheckReachable("nw1@sys:x.gdb");
    FAIL();
  } catch (const TextError& e) {
    // Without a label the bracketed part is left out entirely.
    EXPECT_EQ(
        std::string(e.what()),
        "Cannot reach database \"nw1@sys:x.gdb\": SPX (server@path) cannot be used on this system; "
        "write the connection string as \"nw1:sys:x.gdb\" (TCP/IP)");
  }
}

TEST(ServiceManagerName, FollowsTheServer) {
  // A local string gets the bare name, and a network string prefixes it with the parsed server,
  // port included. A named pipe has no such form and throws.
  EXPECT_EQ(ServiceManagerName(ParseConnectionString("/db/x.fdb")), "service_mgr");
  EXPECT_EQ(ServiceManagerName(ParseConnectionString("db1:/db/x.fdb")), "db1:service_mgr");
  EXPECT_EQ(ServiceManagerName(ParseConnectionString("db1/3051:/db/x.fdb")),
            "db1/3051:service_mgr");
  EXPECT_THROW(ServiceManagerName(ParseConnectionString("\\\\srv\\x")), TextError);
}

TEST(CheckLocalServerThread, RefusesOnlyLocalDatabasesOffTheMainThread) {
  // The third argument tells whether the call is on the main thread; only local strings off that
  // thread are refused.
  EXPECT_NO_THROW(CheckLocalServerThread("/db/x.fdb", "DBId:5", true));
  EXPECT_NO_THROW(CheckLocalServerThread("localhost:/db/x.fdb", "DBId:5", false));
  try {
    CheckLocalServerThread("/db/x.fdb", "DBId:5", false);
    FAIL();
  } catch (const TextError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open local server database \"/db/x.fdb\" [DBId:5] in non-VCL thread");
    EXPECT_EQ(e.Kind(), 0);
  }
  try {
    CheckLocalServerThread("C:\\x.gdb", "", false);
    FAIL();
  } catch (const TextError& e) {
    // An empty label leaves its place empty, so two spaces stand before "in".
    EXPECT_EQ(std::string(e.what()),
              "Cannot open local server database \"C:\\x.gdb\"  in non-VCL thread");
  }
}

}  // namespace
}  // namespace tandor::text
