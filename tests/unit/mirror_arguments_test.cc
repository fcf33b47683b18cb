#include "arguments.h"
#include "test_util.h"

namespace {

using testing::AllOf;
using testing::Field;

// A valid command line with these PATH, SUBDIR and MODE.
std::vector<std::string> Ftp(const std::string& path_, const std::string& subdir_ = "",
                             const std::string& mode_ = "passive") {
  return {path_, subdir_, "user", "password", "/watch", "0", "5", mode_};
}

std::vector<std::string> Smb(const std::string& path_, const std::string& subdir_ = "",
                             const std::string& options_ = "") {
  return {path_, "user", "password", subdir_, "/watch/", options_, "0"};
}

FtpArguments ReadFtp(const std::vector<std::string>& arguments_) {
  FtpArguments result;
  ReadFtpArguments(arguments_, &result);
  return result;
}

SmbArguments ReadSmb(const std::vector<std::string>& arguments_) {
  SmbArguments result;
  ReadSmbArguments(arguments_, &result);
  return result;
}

TEST(FtpArgumentsTest, ReadsPaths) {
  const struct {
    std::string path, subdir;
    FtpKind kind;
    std::string host;
    int port;
    std::string directory, source;
  } rows[] = {
      {"host", "", FtpKind::kFtp, "host", 0, "", "host"},
      {"host/", "b", FtpKind::kFtp, "host", 0, "b", "host/b"},
      {"ftp://host:2121/a b/c/", "/d%", FtpKind::kFtp, "host", 2121, "a b/c/d%",
       "ftp://host:2121/a b/c/d%"},
      {"ftps://host//srv/x", "", FtpKind::kFtps, "host", 0, "/srv/x", "ftps://host//srv/x"},
      {"ftpes://[::1]:21/a", "b/c", FtpKind::kFtpes, "[::1]", 21, "a/b/c",
       "ftpes://[::1]:21/a/b/c"},
      {"sftp://[fe80::1%eth0]", "", FtpKind::kSftp, "[fe80::1%eth0]", 0, "",
       "sftp://[fe80::1%eth0]"},
  };
  for (const auto& row : rows) {
    const FtpArguments arguments = ReadFtp(Ftp(row.path, row.subdir));
    EXPECT_THAT(arguments.place,
                AllOf(Field(&FtpPlace::kind, row.kind), Field(&FtpPlace::host, row.host),
                      Field(&FtpPlace::port, row.port), Field(&FtpPlace::directory, row.directory)))
        << row.path;
    EXPECT_EQ(row.source, arguments.settings.source);
    EXPECT_EQ(row.subdir.empty() ? "/watch" : "/watch/" + row.subdir.substr(row.subdir[0] == '/'),
              arguments.settings.directory);
  }
}

TEST(FtpArgumentsTest, ReadsMode) {
  const FtpArguments active = ReadFtp(Ftp("ftpes://host", "", "active,ca=/etc/x=y,,settle=7"));
  EXPECT_TRUE(active.place.is_active);
  EXPECT_EQ("/etc/x=y", active.place.ca_file);
  EXPECT_EQ(7, active.settings.settle_seconds);
  const FtpArguments key = ReadFtp(Ftp("sftp://host", "", "key=/k,known-hosts=/h"));
  EXPECT_FALSE(key.place.is_active);
  EXPECT_EQ("/k /h", key.place.key_file + " " + key.place.known_hosts);
  EXPECT_EQ("/etc/ssh/ssh_known_hosts", ReadFtp(Ftp("sftp://host")).place.known_hosts);
}

TEST(FtpArgumentsTest, ReadsNumbers) {
  const FtpArguments arguments =
      ReadFtp({"host", "", "", "password", "/watch", "1", "0", "passive"});
  EXPECT_EQ(1, arguments.settings.poll_seconds);
  EXPECT_TRUE(arguments.settings.auto_delete);
  EXPECT_FALSE(ReadFtp(Ftp("host")).settings.auto_delete);
  EXPECT_EQ(5, ReadFtp(Ftp("host")).settings.poll_seconds);
  EXPECT_EQ(86400,
            ReadFtp({"host", "", "", "", "/watch", "0", "2147483647", ""}).settings.poll_seconds);
}

TEST(FtpArgumentsTest, MessagesHaveNoLogin) {
  const std::pair<std::string, std::string> rows[] = {
      {"user:secret@host/a@b", "host/a@b"},
      {"ftps://user:s@cret@host", "ftps://host"},
      {"sftp://host/a@b", "sftp://host/a@b"},
      {"//user:secret@host/share", "//host/share"},
      {"smb://user:secret@host/share", "smb://host/share"},
      {"\\\\user:secret@host\\a@b", "\\\\host\\a@b"},
  };
  for (const auto& [path, source] : rows) {
    FtpArguments ftp;
    ThrownText([&, &ftp_path = path] { ReadFtpArguments(Ftp(ftp_path, "", "x"), &ftp); });
    EXPECT_EQ(source, ftp.settings.source);
    SmbArguments smb;
    ThrownText([&, &smb_path = path] { ReadSmbArguments(Smb(smb_path, "", "x"), &smb); });
    EXPECT_EQ(source, smb.settings.source);
  }
}

TEST(FtpArgumentsTest, RefusesWrongArguments) {
  const std::string path = "PATH is not host[:port][/directory]";
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {Ftp(""), path},
      {Ftp("/a"), path},
      {Ftp("user@host"), path},
      {Ftp("http://host"), path},
      {Ftp("[::1"), path},
      {Ftp("[::1]21"), path},
      {Ftp("::1"), path},
      {Ftp("host:"), path},
      {Ftp("host:0"), path},
      {Ftp("host:65536"), path},
      {Ftp("host", "a\nb"), "a line break in an argument"},
      {Ftp("host", "", "passive,secret=x"), "unknown option \"secret=\" in MODE"},
      {Ftp("host", "", "Active"), "unknown option \"Active\" in MODE"},
      {Ftp("host", "", "settle=x"), "settle is not a number of seconds"},
      {Ftp("host", "", "ca=/x"), "ca= in MODE needs ftps:// or ftpes:// in PATH"},
      {Ftp("ftps://host", "", "key=/x"), "known-hosts= and key= in MODE need sftp:// in PATH"},
      {{"host", "", "", "", "/watch", "0", "-1", "passive"},
       "POLL-RATE \"-1\" is not a number of seconds"},
      {{"sftp://host", "", "", "", "/watch", "0", "1", "passive"}, "sftp:// needs a USERNAME"},
  };
  for (const auto& [arguments, text] : rows) {
    EXPECT_EQ(text, ThrownText([&arguments = arguments] { ReadFtp(arguments); })) << arguments[0];
  }
}

TEST(SmbArgumentsTest, ReadsPaths) {
  const struct {
    std::string path, subdir, share, directory;
  } rows[] = {
      {"//host/share", "", "share", ""},
      {"//host/share/", "b", "share", "b"},
      {"\\\\host\\a share\\b\\c", "/d", "a share", "b/c/d"},
      {"smb://host/share//b", "", "share", "b"},
  };
  for (const auto& row : rows) {
    const SmbPlace place = ReadSmb(Smb(row.path, row.subdir)).place;
    EXPECT_EQ("host", place.host) << row.path;
    EXPECT_EQ(row.share, place.share) << row.path;
    EXPECT_EQ(row.directory, place.directory) << row.path;
  }
}

TEST(SmbArgumentsTest, ReadsOptions) {
  const SmbArguments arguments =
      ReadSmb(Smb("//h/s", "", "port=4450,vers=3,domain=WORKS,settle=0"));
  EXPECT_EQ(4450, arguments.place.port);
  EXPECT_EQ("SMB3_00 SMB3", arguments.place.oldest + " " + arguments.place.newest);
  EXPECT_EQ("WORKS", arguments.place.domain);
  EXPECT_EQ("user", arguments.place.user);
  EXPECT_EQ(0, arguments.settings.settle_seconds);
  const SmbPlace plain = ReadSmb(Smb("//h/s")).place;
  EXPECT_EQ("SMB2_02 SMB3", plain.oldest + " " + plain.newest);
  EXPECT_EQ("", ReadSmb(Smb("//h/s", "", "guest")).place.user);
}

TEST(SmbArgumentsTest, ReadsDomainOfUser) {
  const SmbPlace place = ReadSmb({"//h/s", "WORKS\\jo%", "", "", "/watch", "", "1"}).place;
  EXPECT_EQ("WORKS jo%", place.domain + " " + place.user);
}

TEST(SmbArgumentsTest, RefusesWrongArguments) {
  const std::string path = "PATH is not //host/share[/directory]";
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {Smb(""), path},
      {Smb("host/share"), path},
      {Smb("//host"), path},
      {Smb("//user@host/share"), path},
      {Smb("//host//b"), path},
      {Smb("///share"), path},
      {Smb("//h/s", "", "rw"), "unknown option \"rw\" in MOUNT-OPTS"},
      {Smb("//h/s", "", "password=x"), "unknown option \"password=\" in MOUNT-OPTS"},
      {Smb("//h/s", "", "port=x"), "unknown port in port="},
      {Smb("//h/s", "", "vers=9"), "unknown version in vers="},
      {Smb("//h/s", "a\rb"), "a line break in an argument"},
  };
  for (const auto& [arguments, text] : rows) {
    EXPECT_EQ(text, ThrownText([&arguments = arguments] { ReadSmb(arguments); })) << arguments[0];
  }
}

}  // namespace
