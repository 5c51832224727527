// The updater against a loopback HTTPS server: good, tampered, unsigned,
// truncated and redirected downloads and feeds. A refusal must leave the
// installed layout exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/Updater.h"
#include "ZelApp/Core/Updates/tests/support/UpdateFixtures.h"
#include "Platform/Testing/TestCertificates.h"
#include "Platform/Testing/ChildProcess.h"

using namespace zel;
using namespace zel::update;
namespace fs = std::filesystem;
using zel::testing::readFile;
using zel::testing::writeFile;

namespace {

// Must equal the CFBundleIdentifier in the archive's Info.plist for an install to go through; the
// "another application" case changes only the archive's copy.
const std::string bundleID = "com.brennick.Zel";

// Serializes an Info.plist with identifier and versions. It writes the installed layout at version
// 100 and fills archives at 210 by default. After an install it is compared byte for byte with
// what was unpacked.
std::string info(const std::string& id, const std::string& version, const std::string& shortVersion) {
    return propertyList::toXml(PlistDictionary{
        {"CFBundleIdentifier", id}, {"CFBundleVersion", version}, {"CFBundleShortVersionString", shortVersion}});
}

// A full layout as a ustar archive: root and bin folders, bin/ZelApp with mode 0755, and the
// Info.plist. Changing id or version yields archives that are signed yet name another application
// or version.
std::vector<uint8_t> layoutArchive(const std::string& id = bundleID, const std::string& version = "210") {
    return test::ustar({{"./", '5'},
                        {"./bin/", '5'},
                        {"./bin/ZelApp", '0', "new program", 0755},
                        {"./Info.plist", '0', info(id, version, "2.1")}});
}

// Replies at once with the preset choice and records each message as text. done marks a final
// screen. Choosing install leaves done unset, because showInstalled or showError still follows,
// while any other choice ends the check there. showInstalled always replies false.
struct ScriptedUI : UserInterface {
    std::vector<std::string> shown;
    Choice choice = Choice::install;
    bool done = false;
    void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) override {
        shown.push_back("found " + item.displayVersion);
        if (choice != Choice::install) done = true;
        reply(choice);
    }
    void showUpToDate(const std::string& current) override {
        shown.push_back("up to date " + current);
        done = true;
    }
    void showError(const std::string& message) override {
        shown.push_back("error " + message);
        done = true;
    }
    void showInstalled(const AppcastItem& item, std::function<void(bool)> reply) override {
        shown.push_back("installed " + item.displayVersion);
        done = true;
        reply(false);
    }
};

class UpdaterDelivery : public ::testing::Test {
protected:
    // Starts the HTTPS test server on the served folder with a localhost certificate. Its first
    // output line is read as the port, waiting up to 20 s; on failure the server log is printed.
    // The layout is then written at version 100, which expectUnchanged compares against.
    void SetUp() override {
        fs::create_directories(served);
        server.emplace(std::vector<std::string>{"/usr/bin/python3", ZEL_UPDATE_TEST_SERVER, "--root", served.string(),
                                                "--cert", certificates.localhostCertificate.string(), "--key",
                                                certificates.localhostKey.string()},
                       std::map<std::string, std::string>{}, folder / "server.log");
        const auto line = server->readLine(std::chrono::seconds(20));
        ASSERT_TRUE(line) << readFile(folder / "server.log");
        origin = "https://localhost:" + *line;

        fs::create_directories(layout / "bin");
        writeFile(layout / "bin" / "ZelApp", "old program");
        writeFile(layout / "Info.plist", info(bundleID, "100", "1.0"));
    }

    // Matches the installed layout (100 / 1.0) and the test key. The test certificate authority
    // lets the loopback certificate validate.
    Updater::Config config() {
        Updater::Config c;
        c.feedURL = origin + "/appcast.xml";
        c.publicKey = key.publicKeyBase64;
        c.currentVersion = "100";
        c.currentDisplayVersion = "1.0";
        c.bundleIdentifier = bundleID;
        c.layout = layout;
        c.fetch.certificateAuthority = certificates.authority;
        c.fetch.timeoutSeconds = 30;
        return c;
    }

    // Serves `archive` and a feed offering it from `path` with `signature`,
    // announcing `length` (by default the archive's own) unless told not to.
    void offer(const std::vector<uint8_t>& archive, const std::optional<std::string>& signature,
               const std::string& path = "/update.tar", std::optional<size_t> length = std::nullopt,
               const std::string& version = "210", bool announceLength = true) {
        // The archive is always stored as update.tar; only the path placed in the feed varies
        // between cases.
        writeFile(served / "update.tar", std::string(archive.begin(), archive.end()));
        std::string enclosure = "<enclosure url=\"" + origin + path + "\"";
        // length defaults to the real archive size. announceLength false drops the attribute, so
        // the download has no announced size.
        if (announceLength) enclosure += " length=\"" + std::to_string(length.value_or(archive.size())) + "\"";
        if (signature) enclosure += " zel:edSignature=\"" + *signature + "\"";
        writeFile(served / "appcast.xml",
                  "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:zel=\"urn:zel:appcast\"><channel><item>"
                  "<title>Veltrix 2.1</title><zel:version>" + version +
                      "</zel:version><zel:shortVersionString>2.1</zel:shortVersionString>" + enclosure +
                      "/></item></channel></rss>");
    }

    // One user-started check, to its end; what the user was shown.
    std::vector<std::string> check(Updater::Config c) {
        ScriptedUI ui;
        // A fresh UI and Updater each call, sharing the fixture's loop and defaults. The last
        // argument passes no delegate.
        Updater updater(loop, std::move(c), defaults, ui, nullptr);
        updater.start();
        updater.checkForUpdates();
        // Waits for a final message and for the updater to accept checks again, so a check still
        // winding down cannot overlap the next case.
        EXPECT_TRUE(loop.runUntil([&] { return ui.done && updater.canCheckForUpdates(); }, std::chrono::seconds(60)))
            << readFile(folder / "server.log");
        return ui.shown;
    }

    // Besides the two files, no hidden entry with the layout's name prefix may remain in the
    // temporary folder after a refusal.
    void expectUnchanged() {
        EXPECT_EQ(readFile(layout / "bin" / "ZelApp"), "old program");
        EXPECT_EQ(readFile(layout / "Info.plist"), info(bundleID, "100", "1.0"));
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".Veltrix")) << entry.path();
    }

    // Members initialize in declaration order. folder must come first, because served, layout,
    // certificates and defaults all build paths inside it.
    zel::testing::TempFolder folder{"zel-update."};
    fs::path served = folder / "served";
    fs::path layout = folder / "Veltrix";
    zel::testing::TestCertificates certificates = zel::testing::TestCertificates::make(folder.path());
    std::optional<zel::testing::ChildProcess> server;
    std::string origin;
    test::SigningKey key = test::SigningKey::make();
    // Preferences live inside the temporary folder. The callback ignores its argument.
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    rt::VirtualLoop loop;
};

// An empty list gives "", so find and starts_with on it simply fail.
std::string last(const std::vector<std::string>& shown) { return shown.empty() ? "" : shown.back(); }

}  // namespace

TEST_F(UpdaterDelivery, ASignedUpdateReplacesTheLayout) {
    const auto archive = layoutArchive();
    offer(archive, key.sign(archive), "/moved/update.tar");  // a redirect within the origin is fine
    EXPECT_EQ(check(config()), (std::vector<std::string>{"found 2.1", "installed 2.1"}));
    EXPECT_EQ(readFile(layout / "bin" / "ZelApp"), "new program");
    EXPECT_EQ(readFile(layout / "Info.plist"), info(bundleID, "210", "2.1"));
    // The execute bit from the archive must survive the replacement.
    EXPECT_NE(fs::status(layout / "bin" / "ZelApp").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Replacing the layout must leave no hidden staging entry behind.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Veltrix")) << entry.path();
}

TEST_F(UpdaterDelivery, RefusedDownloadsChangeNothing) {
    const auto archive = layoutArchive();
    auto tampered = archive;
    // One flipped byte makes the served bytes differ from the archive the signature was made over.
    tampered[1024 + 600] ^= 0x20;  // inside the program's bytes
    const auto otherKey = test::SigningKey::make();
    const std::string newInfo = info(bundleID, "210", "2.1");
    // These four archives are signed with the right key, so only the checks on the unpacked layout
    // can refuse them: missing program, mode 0644, a folder in the program's place, and missing
    // Info.plist.
    const auto withoutProgram = test::ustar({{"./", '5'}, {"./Info.plist", '0', newInfo}});
    const auto notExecutable = test::ustar(
        {{"./", '5'}, {"./bin/", '5'}, {"./bin/ZelApp", '0', "new program", 0644}, {"./Info.plist", '0', newInfo}});
    const auto folderProgram =
        test::ustar({{"./", '5'}, {"./bin/", '5'}, {"./bin/ZelApp/", '5'}, {"./Info.plist", '0', newInfo}});
    const auto withoutInfo = test::ustar({{"./", '5'}, {"./bin/", '5'}, {"./bin/ZelApp", '0', "new program", 0755}});
    struct Case {
        const char* name;
        std::vector<uint8_t> served;
        std::optional<std::string> signature;
        std::string path;
        std::optional<size_t> length;
        const char* message;
    };
    // Length cases announce 100 or 10 bytes more than are served, or 10 fewer. The /short/ and
    // /away/ paths make the server cut the transfer or redirect it off the origin.
    const std::vector<Case> cases = {
        {"tampered", tampered, key.sign(archive), "/update.tar", std::nullopt, "signature does not match"},
        {"signed by another key", archive, otherKey.sign(archive), "/update.tar", std::nullopt, "signature does not match"},
        {"unsigned", archive, std::nullopt, "/update.tar", std::nullopt, "is not signed"},
        {"truncated in transit", archive, key.sign(archive), "/short/update.tar", archive.size() + 100, "cut short"},
        {"shorter than announced", archive, key.sign(archive), "/update.tar", archive.size() + 10, "cut short"},
        {"longer than announced", archive, key.sign(archive), "/update.tar", archive.size() - 10, "larger than announced"},
        {"redirected elsewhere", archive, key.sign(archive), "/away/update.tar", std::nullopt, "another site"},
        {"for another application", layoutArchive("org.example.Other"), key.sign(layoutArchive("org.example.Other")),
         "/update.tar", std::nullopt, "another application"},
        {"another version inside", layoutArchive(bundleID, "150"), key.sign(layoutArchive(bundleID, "150")),
         "/update.tar", std::nullopt, "does not hold the version"},
        // Signed, but the layout it leaves could not start.
        {"without the program", withoutProgram, key.sign(withoutProgram), "/update.tar", std::nullopt,
         "does not contain the program bin/ZelApp"},
        {"with a program that cannot run", notExecutable, key.sign(notExecutable), "/update.tar", std::nullopt,
         "does not contain the program bin/ZelApp"},
        {"with a folder for the program", folderProgram, key.sign(folderProgram), "/update.tar", std::nullopt,
         "does not contain the program bin/ZelApp"},
        {"without its Info.plist", withoutInfo, key.sign(withoutInfo), "/update.tar", std::nullopt,
         "does not contain its Info.plist"},
    };
    // Each case overwrites the served files and checks the same layout again. Running
    // expectUnchanged after every case also proves that earlier refusals left nothing behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.served, c.signature, c.path, c.length);
        const auto shown = check(config());
        EXPECT_NE(last(shown).find(c.message), std::string::npos) << last(shown);
        // Refusals reach the user only through showError, which the stub prefixes with "error ".
        EXPECT_TRUE(last(shown).starts_with("error ")) << last(shown);
        expectUnchanged();
    }
}

// Four refusals in turn: a feed URL on a redirecting path, truncated XML, a certificate authority
// file that does not exist, and a feed offering exactly the current version 100, which is not
// newer and so reports up to date.
TEST_F(UpdaterDelivery, RefusedFeeds) {
    const auto archive = layoutArchive();
    offer(archive, key.sign(archive));
    auto c = config();
    c.feedURL = origin + "/away/appcast.xml";
    EXPECT_NE(last(check(c)).find("another site"), std::string::npos);

    // Only the feed is replaced; the archive offered just before stays served.
    writeFile(served / "appcast.xml", "<rss><channel><item><zel:version>");
    EXPECT_NE(last(check(config())).find("malformed"), std::string::npos);

    c = config();
    c.fetch.certificateAuthority = certificates.authority.parent_path() / "missing.pem";
    EXPECT_TRUE(last(check(c)).starts_with("error The update server could not be reached"));

    offer(archive, key.sign(archive), "/update.tar", std::nullopt, "100");
    EXPECT_EQ(check(config()), std::vector<std::string>{"up to date 1.0"});
    expectUnchanged();
}

TEST_F(UpdaterDelivery, ADownloadOfUnannouncedLengthIsTakenUpToTheLimitItNames) {
    const auto archive = layoutArchive();
    offer(archive, key.sign(archive), "/unannounced/update.tar", std::nullopt, "210", false);
    auto small = config();
    // With no announced length, the download is cut off at maxDownloadBytes. One byte under the
    // archive size must be refused, with the limit named in the message.
    small.maxDownloadBytes = archive.size() - 1;
    const auto refused = check(small);
    EXPECT_EQ(last(refused), "error The update is larger than " + std::to_string(archive.size() - 1) +
                                 " bytes, the most an update may be.");
    expectUnchanged();

    // The default limit admits the same unannounced archive, so it installs.
    EXPECT_EQ(check(config()), (std::vector<std::string>{"found 2.1", "installed 2.1"}));
    EXPECT_EQ(readFile(layout / "bin" / "ZelApp"), "new program");
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Veltrix")) << entry.path();
}

TEST_F(UpdaterDelivery, AFeedOverItsLimitIsRefusedByName) {
    // 2 << 20 spaces exceed the 1 MB feed limit named in the expected message.
    writeFile(served / "appcast.xml", std::string(2 << 20, ' '));
    EXPECT_EQ(last(check(config())), "error The update feed is larger than 1 MB, the most it may be; it was not read.");
    expectUnchanged();
}

TEST_F(UpdaterDelivery, AScheduledFindIsAnnouncedUntilTheUserAttends) {
    const auto archive = layoutArchive();
    offer(archive, key.sign(archive));
    // The UI always answers "later". ownership of ui moves into the controller inside
    // makeController, so windows keeps a raw pointer for the assertions. makeController may run
    // only once, since it moves ui away.
    auto ui = std::make_unique<ScriptedUI>();
    ui->choice = UserInterface::Choice::later;
    ScriptedUI* windows = ui.get();
    Updater* engine = nullptr;
    std::vector<std::string> notes;

    MainBundle bundle;
    bundle.path = layout;
    bundle.info = PlistDictionary{{"CFBundleIdentifier", bundleID},
                                  {"ZelFeedURL", config().feedURL},
                                  {"ZelPublicEDKey", key.publicKeyBase64}};
    AppUpdater::Environment e;
    e.mainLoop = &loop;
    e.bundle = bundle;
    e.builtInFeed = config().feedURL;
    // Builds the real Updater with the delegate AppUpdater supplies; engine exposes it for the
    // final check.
    e.makeController = [&](UserDriverDelegate* delegate) {
        auto updater = std::make_unique<Updater>(loop, config(), defaults, *windows, delegate);
        engine = updater.get();
        return std::make_unique<StandardUpdaterController>(std::move(ui), std::move(updater));
    };
    // Notices are recorded as text so their order can be compared.
    e.notifyUpdateAvailable = [&](const std::string& v) { notes.push_back("notify " + v); };
    e.withdrawUpdateNotification = [&] { notes.push_back("withdraw"); };
    AppUpdater app(std::move(e));
    // Clicking the notice is routed to an ordinary user-started check.
    app.bringUpdateForward = [&] { app.checkForUpdates(); };
    ASSERT_TRUE(app.isConfigured());
    app.start();
    loop.runUntilIdle();
    EXPECT_TRUE(app.canCheckForUpdates);
    EXPECT_TRUE(app.automaticallyChecksForUpdates);

    // The first scheduled check, a minute after the start.
    loop.advance(std::chrono::seconds(60));
    // A scheduled find sets pendingUpdateVersion and raises a notice instead of opening the UI.
    ASSERT_TRUE(loop.runUntil([&] { return app.pendingUpdateVersion.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(notes, std::vector<std::string>{"notify 2.1"});
    EXPECT_TRUE(windows->shown.empty());  // left to the announcement

    app.checkForUpdates();  // the user clicks the notice
    ASSERT_TRUE(loop.runUntil([&] { return windows->done; }));
    // Lets callbacks queued after the UI finished run, such as withdrawing the notice.
    loop.runUntilIdle();
    EXPECT_EQ(windows->shown, std::vector<std::string>{"found 2.1"});
    // Answering "later" from the UI withdraws the notice and clears the pending version, while the
    // layout stays untouched.
    EXPECT_EQ(notes, (std::vector<std::string>{"notify 2.1", "withdraw"}));
    EXPECT_EQ(app.pendingUpdateVersion, std::nullopt);
    EXPECT_TRUE(engine->canCheckForUpdates());
    expectUnchanged();
}
