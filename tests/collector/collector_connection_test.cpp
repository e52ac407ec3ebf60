// Connecting: passwords only from a private file or libpq's password file,
// never in the connection string; and a server that goes away while events
// arrive, with nothing accepted lost or reported committed too early.
#include "collector_fixture.h"

#include <fstream>
#include <sys/stat.h>

#include "temp_work_dir.h"

namespace velta36col {
namespace {

using std::chrono::seconds;

std::string WriteFile(const velta36test::TempWorkDir& dir, const std::string& name, const std::string& text,
                      mode_t mode)
{
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(CollectorSettings, PasswordsAndBadConnectionStringsRefusedBeforeConnecting)
{
    velta36test::TempWorkDir dir;
    const struct {
        ConnectionSettings settings;
        const char* reason;
    } cases[] = {
        {{"postgresql://collector:secret@db.example/central", std::nullopt}, "must not carry a password"},
        {{"host=db.example dbname=central password=secret", std::nullopt}, "must not carry a password"},
        {{"postgresql://db.example/central?password=secret", std::nullopt}, "must not carry a password"},
        {{"host='unterminated", std::nullopt}, "is not a PostgreSQL connection string"},
        {{"host=db.example", WriteFile(dir, "shared", "secret\n", 0640)}, "may be read by group or others"},
        {{"host=db.example", WriteFile(dir, "world", "secret\n", 0604)}, "may be read by group or others"},
        {{"host=db.example", WriteFile(dir, "empty", "\n", 0600)}, "holds no password"},
        {{"host=db.example", dir.path()}, "is not a regular file"},
        {{"host=db.example", dir.file("missing")}, "cannot read the password file"},
    };
    for (const auto& c : cases) {
        try {
            Collector collector(c.settings, CollectorOptions{});
            ADD_FAILURE() << "accepted: " << c.settings.conninfo;
        } catch (const SettingsError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.settings.conninfo << ": " << error.what();
        }
    }
}

TEST_F(CollectorTest, PasswordFromAPrivateFileOrLibpqsPasswordFile)
{
    sql("CREATE ROLE collector LOGIN PASSWORD 'c0rrect-horse'; GRANT ALL ON SCHEMA public TO collector");
    velta36test::TempWorkDir dir;
    const std::string uri = server->tcpUri("collector", database);
    auto user = [](PgConnection& c) { return c.exec("SELECT current_user").text(0, 0); };

    PgConnection fromFile(ConnectionSettings{uri, WriteFile(dir, "password", "c0rrect-horse\n", 0600)});
    EXPECT_EQ(user(fromFile), "collector");
    // The key=value form takes the same file.
    PgConnection keyValue(ConnectionSettings{"host=127.0.0.1 port=" + std::to_string(server->port()) +
                                                 " user=collector dbname=" + database,
                                             dir.file("password")});
    EXPECT_EQ(user(keyValue), "collector");
    EXPECT_THROW(PgConnection(ConnectionSettings{uri, WriteFile(dir, "wrong", "battery-staple\n", 0600)}), PgError);

    const std::string pgpass = WriteFile(
        dir, "pgpass", "127.0.0.1:" + std::to_string(server->port()) + ":" + database + ":collector:c0rrect-horse\n",
        0600);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    PgConnection fromPgpass(ConnectionSettings{uri, std::nullopt});
    EXPECT_EQ(user(fromPgpass), "collector");
    ::unsetenv("PGPASSFILE");

    // The collector writes its tables as that user.
    Collector collector(ConnectionSettings{uri, dir.file("password")}, options());
    EXPECT_TRUE(collector.connected());
    EXPECT_EQ(sql("SELECT tableowner FROM pg_tables WHERE tablename = 'velta36_events'"), "collector");
}

TEST_F(CollectorTest, AServerThatGoesAwayLosesNothingAccepted)
{
    CollectorOptions o = options();
    o.retryFirst = std::chrono::milliseconds(100);
    o.retryMax = std::chrono::milliseconds(1000);
    auto c = collector(o);
    store(*c, Range("north", "front", 1, 10));

    for (const EventMessage& e : Range("north", "front", 11, 20))
        ASSERT_TRUE(c->accept(e));
    server->stop("immediate");
    now += seconds(1);
    EXPECT_TRUE(c->poll().tickets.empty());
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->pending(), 10u);
    // Still away: attempts back off (100 ms, 200 ms, ... up to 1 s apart).
    for (int i = 0; i < 6; ++i) {
        now += seconds(1);
        EXPECT_TRUE(c->poll().tickets.empty());
    }
    EXPECT_GE(c->stats().failedAttempts, 5);
    // Accepted while away, too.
    for (const EventMessage& e : Range("north", "front", 21, 25))
        ASSERT_TRUE(c->accept(e));

    server->start();
    now += seconds(2);
    const Committed committed = c->poll();
    EXPECT_TRUE(c->connected());
    EXPECT_EQ(committed.tickets.size(), 15u);
    EXPECT_EQ(committed.inserted, 15);
    EXPECT_EQ(c->stats().connects, 2);
    EXPECT_EQ(sql("SELECT concat_ws(',', count(*), count(DISTINCT seq), min(seq), max(seq)) FROM velta36_events"),
              "25,25,1,25");
    EXPECT_EQ(sql("SELECT contiguous_seq FROM velta36_device_progress"), "25");
}

}  // namespace
}  // namespace velta36col
