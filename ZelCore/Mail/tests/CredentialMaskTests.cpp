/*
 * Checks that CredentialMask::apply rewrites server replies by turning each whole or partial copy
 * of the password, of its base64 forms and of the AUTH PLAIN token into [hidden]. Adjacent copies
 * merge into one marker, and hidden spans are widened to whole UTF-8 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZelCore/Mail/CredentialMask.h"

using zel::CredentialMask;

TEST(CredentialMask, HidesEveryOccurrenceAndEveryTellingPieceOfTheCredentials) {
    // "alerts@example.com" / "s3cret-Passw0rd": the AUTH PLAIN token is
    // AGFsZXJ0c0BleGFtcGxlLmNvbQBzM2NyZXQtUGFzc3cwcmQ=, the AUTH LOGIN
    // password czNjcmV0LVBhc3N3MHJk.
    const CredentialMask mask("alerts@example.com", "s3cret-Passw0rd");
    struct Case {
        const char* reply;
        const char* shown;
    };
    // Each case pairs a reply with the exact text apply must return. A password split by newlines
    // is hidden piece by piece on each line.
    const Case cases[] = {
        {"535 bad s3cret-Passw0rd", "535 bad [hidden]"},
        {"535 s3cret-Passw0rd and s3cret-Passw0rd", "535 [hidden] and [hidden]"},
        {"535 s3cret-Passw0rds3cret-Passw0rd!", "535 [hidden]!"},
        {"535 s3cret-Pas", "535 [hidden]"},
        {"535 (ret-Passw0rd)", "535 ([hidden])"},
        {"535 cret-P is wrong", "535 [hidden] is wrong"},
        {"535 czNjcmV0LVBhc3N3MHJk czNjcmV0LVBhc3N3MHJk", "535 [hidden] [hidden]"},
        {"535 AGFsZXJ0c0BleGFtcGxlLmNvbQBzM2NyZXQtUGFzc3cwcmQ=", "535 [hidden]"},
        {"535 AGFsZXJ0c0BleGFtcGxlLm", "535 [hidden]"},
        {"535 token ended ...UGFzc3cwcmQ=", "535 token ended ...[hidden]"},
        {"535 multi\ns3cret-\nPassw0rd", "535 multi\n[hidden]\n[hidden]"},
        // Ordinary text: short pieces of the password stay.
        {"535 5.7.8 Password incorrect, secret not accepted", "535 5.7.8 Password incorrect, secret not accepted"},
        {"535 Passw", "535 Passw"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask.apply(c.reply), c.shown) << c.reply;
}

TEST(CredentialMask, HiddenPiecesTakeWholeCharacters) {
    // The piece "\xA4sswört" starts inside the "ä" of "pässwört".
    const CredentialMask mask("u", "pässwört");
    // The match begins at a continuation byte, so hiding reaches back to the lead byte: in the
    // first reply that takes the C3, in the second the whole C3 A9 run, while the é after the
    // match is kept.
    EXPECT_EQ(mask.apply("535 x\xC3\xA4sswört"), "535 x[hidden]");
    EXPECT_EQ(mask.apply("535 \xC3\xA9\xA4sswör\xC3\xA9"), "535 [hidden]\xC3\xA9");
}

TEST(CredentialMask, AShortPasswordIsHiddenWholeOnlyAndNoPasswordHidesNothing) {
    // With a three-character password only the whole password is hidden, yet adjacent copies still
    // merge. An empty password hides nothing.
    EXPECT_EQ(CredentialMask("u", "abc").apply("535 abcabc ab"), "535 [hidden] ab");
    EXPECT_EQ(CredentialMask("u", "").apply("535 nothing to hide"), "535 nothing to hide");
}
