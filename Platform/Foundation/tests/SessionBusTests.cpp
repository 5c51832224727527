#include <gtest/gtest.h>

#include "Platform/Foundation/SessionBus.h"

using zel::platform::chooseSessionBus;
using Source = zel::platform::SessionBusChoice::Source;

// A secure-execution process takes only Unix socket addresses from its user;
// any other process takes what the environment says, as the bus libraries do.
TEST(SessionBusChoice, SecureProcessesTakeOnlyUnixSockets) {
    struct Case {
        const char* address;
        bool taken;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:abstract=/tmp/dbus-Ab3,guid=0123456789abcdef0123456789abcdef", true},
        {"unix:guid=0123,path=/tmp/dbus-%2f", true},
        {"unix:path=/run/user/1000/bus;unix:abstract=/tmp/dbus-x", true},
        // Transports that start a program, read a file or leave the machine.
        {"unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/x", false},
        {"autolaunch:", false},
        {"autolaunch:scope=*user", false},
        {"tcp:host=127.0.0.1,port=4000", false},
        {"nonce-tcp:host=localhost,port=4000,noncefile=/tmp/n", false},
        {"unix:path=/run/user/1000/bus;unixexec:path=/bin/sh", false},
        {"unix:path=/run/user/1000/bus;", false},
        // Unix addresses that only make sense for a listening server, or are not addresses at all.
        {"unix:tmpdir=/tmp", false},
        {"unix:runtime=yes", false},
        {"unix:path=/a,abstract=/b", false},
        {"unix:path=/a,path=/b", false},
        {"unix:path=", false},
        {"unix:path=/a,", false},
        {"unix:", false},
        {"unixpath=/a", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto secure = chooseSessionBus(c.address, true);
        EXPECT_EQ(secure.source, c.taken ? Source::address : Source::refused) << c.address;
        EXPECT_EQ(secure.address, c.taken ? c.address : "") << c.address;
        const auto ordinary = chooseSessionBus(c.address, false);
        EXPECT_EQ(ordinary.source, Source::address) << c.address;
        EXPECT_EQ(ordinary.address, c.address);
    }
}

TEST(SessionBusChoice, WithoutTheVariableTheLibraryFindsTheBus) {
    EXPECT_EQ(chooseSessionBus(nullptr, true).source, Source::libraryDefault);
    EXPECT_EQ(chooseSessionBus(nullptr, false).source, Source::libraryDefault);
}

// A name silent under one owner is a new service under another: it is asked
// with the whole wait. Silence with no owner known holds whoever owns it.
TEST(SilentServices, AnotherOwnerIsAskedWithTheWholeWait) {
    namespace silent = zel::platform::silentServices;
    constexpr auto name = "org.example.SilentServicesTest";
    silent::mark(name, std::string(":1.7"));
    EXPECT_TRUE(silent::isSilent(name, std::string(":1.7")));
    EXPECT_EQ(silent::waitMs(name, 1000), 1);
    EXPECT_FALSE(silent::isSilent(name, std::string(":1.8")));
    EXPECT_EQ(silent::waitMs(name, 1000), 1000);
    EXPECT_FALSE(silent::isSilent(name)) << "the earlier owner's silence is gone";
    // A start the bus did not complete, then an owner.
    silent::mark(name, std::string());
    EXPECT_FALSE(silent::isSilent(name, std::string(":1.9")));
    EXPECT_EQ(silent::waitMs(name, 1000), 1000);

    silent::mark(name);
    EXPECT_TRUE(silent::isSilent(name, std::string(":1.9")));
    EXPECT_EQ(silent::waitMs(name, 1000), 1);
    silent::forget(name);
}
