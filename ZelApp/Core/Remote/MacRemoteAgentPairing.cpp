// The agent's pairing: the code offered to the phone, the claim the user
// confirms or declines, and clearing a pairing that ends (unpaired,
// declined, revoked by the service).
#include <utility>
#include <vector>

#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "ZelApp/Core/Remote/DeviceKey.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

namespace zel {

namespace {

const std::string revokedText =
    "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.";

// Trims whitespace from both ends and keeps inner spaces, so " a b \n" becomes "a b"; a string
// that is all whitespace becomes empty, which requestingAccount then skips.
std::string trimmed(std::string_view text) {
    // Unicode space and line-separator characters, matched as their UTF-8 byte sequences because
    // the text is scanned byte by byte.
    static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u2028", "\u2029", "\u3000"};
    auto leading = [&](std::string_view t) -> size_t {
        if (t.empty()) return 0;
        const unsigned char c = t[0];
        // ASCII space plus the control range 0x09–0x0D (tab, newline, vertical tab, form feed,
        // carriage return), each one byte long.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        for (auto w : wide)
            if (t.starts_with(w)) return w.size();
        return 0;
    };
    // Mirrors leading but tests the last byte or a multi-byte sequence at the end, returning how
    // many bytes to drop.
    auto trailing = [&](std::string_view t) -> size_t {
        if (t.empty()) return 0;
        const unsigned char c = t.back();
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        for (auto w : wide)
            if (t.ends_with(w)) return w.size();
        return 0;
    };
    while (const size_t n = leading(text)) text.remove_prefix(n);
    while (const size_t n = trailing(text)) text.remove_suffix(n);
    return std::string(text);
}

// Query values of the pairing link: everything but letters, digits and the
// marks a query may carry unencoded is percent-encoded, and so are the
// marks that would change what the query says.
std::string queryEncoded(std::string_view text) {
    // Each encoded byte becomes '%' and two uppercase hex digits, high nibble first: '&' (0x26)
    // becomes "%26", and a UTF-8 "é" (C3 A9) becomes "%C3%A9".
    static constexpr char hex[] = "0123456789ABCDEF";
    // '&', '=', '+', '#', '?' and space are absent here, so a value holding them cannot end its
    // parameter early or start a new one.
    static constexpr std::string_view kept = "!$'()*,-./:;@_~";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return out;
}

}  // namespace

// Joins the trimmed name and email with " · ", skipping any that are missing or blank: a blank
// name and email "a@b" give "a@b", and neither gives "Unknown account".
std::string MacRemoteAgent::requestingAccount(const std::optional<std::string>& name,
                                              const std::optional<std::string>& email) {
    std::string out;
    for (const auto& part : {name, email}) {
        if (!part) continue;
        const std::string text = trimmed(*part);
        if (text.empty()) continue;
        if (!out.empty()) out += " · ";
        out += text;
    }
    return out.empty() ? "Unknown account" : out;
}


rt::Task<void> MacRemoteAgent::beginPairing() {
    const auto self = shared_from_this();
    // Returns at once while another operation holds busy_ or the Mac is already paired.
    if (busy_ || paired_) co_return;
    if (!identityKnown_) {
        // A pairing the store has not given yet is never paired over: it is
        // read first, and a store that still does not answer stops here.
        identityReading_ = true;
        assign(busy_, true);
        const UnderWay counted(underWay_);
        // The stored identity is read on identityWork_ and handed to identityRead, which decides
        // identityKnown_ and paired_ before pairing is allowed to continue.
        auto asking = storedIdentity(loop_, identityWork_, environment_.identityStorage);
        identityRead(co_await std::move(asking));
        if (!identityKnown_ || paired_) co_return;
    }
    assign(busy_, true);
    assign(error_, std::nullopt);
    assign(notice_, std::nullopt);
    // Any running connection is stopped before a new device identity replaces the old one.
    stopConnection();

    std::optional<PairingStart> start;
    std::exception_ptr failure;
    try {
        // A fresh key pair is made for each attempt: only the public key is sent, and the raw
        // private key is kept in the identity for signing the confirmation later.
        const DeviceKey key = DeviceKey::generate();
        const Json body = {{"name", environment_.macName()}, {"publicKey", key.publicKeyPEM()}};
        start = co_await request<PairingStart>("pairings", "POST", json::dump(body), false);
        identity_ = RemoteIdentity{.server = RemoteService::baseURL(),
                                   .deviceID = start->deviceID,
                                   .token = start->deviceToken,
                                   .privateKey = key.rawPrivateKey()};
        // The new identity is saved before the link is shown; if the save or the request fails,
        // requestFailed reports it and no link appears.
        co_await saveIdentity();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        requestFailed(failure);
        co_return;
    }

    // The challenge ID is kept because the confirm and decline paths are built from it.
    pairing_.challengeID = start->challengeID;
    assign(pairingLink_, std::optional("zel://pair?server=" + queryEncoded(RemoteService::baseURL()) +
                                       "&id=" + queryEncoded(start->challengeID.lower()) +
                                       "&secret=" + queryEncoded(start->secret)));
    // expiresAt is read as seconds; pollPairing compares now() against the same raw value.
    assign(pairingExpiry_, std::optional(rt::WallTime(std::chrono::seconds(start->expiresAt))));
    assign(requestingAccount_, std::nullopt);
    pairing_.confirmationPayload.reset();
    assign(connection_, "Scan with " + std::string(AppBrand::name) + " on iPhone");
    assign(transport_, RemoteTransportState::pairing);
    // A new cancellation source and the current generation let a later stop or restart end this
    // poll.
    background_.task = std::make_unique<rt::CancellationSource>();
    // Passes a weak pointer so the polling task never keeps the agent alive on its own.
    rt::spawn(loop_, pollPairing(weak_from_this(), background_.generation, *start, background_.task->token()));
    assign(busy_, false);
}

rt::Task<void> MacRemoteAgent::pollPairing(std::weak_ptr<MacRemoteAgent> weak, int generation, PairingStart start,
                                           rt::CancellationToken token) {
    const std::string path = "agent/pairings/" + start.challengeID.lower();
    std::optional<UnderWay> counted;
    // The under-way count is held for the whole poll, but only if the agent still exists when
    // polling starts.
    if (const auto agent = weak.lock()) counted.emplace(agent->underWay_);
    for (;;) {
        auto agent = weak.lock();
        // Polling ends when the agent is gone, the token is cancelled, or the generation moved on
        // after a stop.
        if (!agent || token.isCancelled() || agent->background_.generation != generation) co_return;
        rt::Executor& loop = agent->loop_;
        if (agent->now() >= start.expiresAt) {
            agent->expirePairing();
            co_return;
        }
        // Once a claim has arrived the service is not asked again; the loop only checks each
        // second whether the code has expired.
        if (agent->pairing_.confirmationPayload) {
            // Waiting for the user's approval: only the clock matters now.
            agent.reset();
            co_await rt::pause(loop, std::chrono::seconds(1), token);
            continue;
        }
        // Read now because the strong reference is dropped before the request is awaited.
        const rt::Duration interval = agent->environment_.pairingPollInterval;

        std::optional<PairingClaim> claim;
        std::exception_ptr failure;
        {
            // The request is created while the agent is held, then only awaited through the weak
            // pointer.
            auto call = agent->request<PairingClaim>(path, "GET", std::nullopt, true);
            agent.reset();  // held weakly while the request is out
            try {
                claim = co_await std::move(call);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        agent = weak.lock();
        // The agent may have been stopped while the request was out; a changed generation discards
        // the reply.
        if (!agent || agent->background_.generation != generation) co_return;
        if (claim) {
            // An unclaimed reply changes nothing and the loop simply polls again after the
            // interval.
            if (claim->claimed) {
                agent->assign(agent->requestingAccount_,
                              std::optional(requestingAccount(claim->accountName, claim->accountEmail)));
                agent->pairing_.confirmationPayload = claim->confirmationPayload;
                agent->assign(agent->pairingLink_, std::nullopt);
                agent->assign(agent->connection_, std::string("Confirm the account on this Mac"));
                agent->assign(agent->transport_, RemoteTransportState::awaitingConfirmation);
            }
        } else {
            const auto status = statusOf(failure);
            // 401 means the service no longer accepts this device, so the pairing is cleared; 410
            // means the code is gone and is treated as expired.
            if (status == 401) {
                co_await agent->pairingRevoked();
                co_return;
            }
            if (status == 410) {
                agent->expirePairing();
                co_return;
            }
            // Any other failure is shown but polling keeps going, so a passing network error does
            // not end pairing.
            agent->assign(agent->error_, std::optional(localizedDescription(failure)));
        }
        agent.reset();
        co_await rt::pause(loop, interval, token);
    }
}

// Clears every pairing field except identity_, so the device identity saved by beginPairing stays
// in place.
void MacRemoteAgent::expirePairing() {
    assign(pairingLink_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    pairing_.confirmationPayload.reset();
    pairing_.challengeID.reset();
    assign(pairingExpiry_, std::nullopt);
    assign(connection_, std::string("Pairing code expired. Create a new code."));
    assign(transport_, RemoteTransportState::off);
    assign(error_, std::optional<std::string>(
                       "The pairing code expired before confirmation. Create a new code and request pairing again on "
                       "your iPhone."));
}

rt::Task<void> MacRemoteAgent::confirmPairing() {
    const auto self = shared_from_this();
    if (busy_ || paired_) co_return;
    // Confirming needs a saved identity, a challenge, the claim's payload and an expiry, all of
    // which exist only after a claim arrives.
    if (!identity_ || !pairing_.challengeID || !pairing_.confirmationPayload || !pairingExpiry_) {
        assign(error_, std::optional<std::string>("Request pairing from your iPhone before confirming this Mac."));
        co_return;
    }
    // Checked against the wall clock here too, because the user may confirm between poll ticks.
    if (*pairingExpiry_ <= loop_.clocks().wall()) {
        expirePairing();
        co_return;
    }
    assign(busy_, true);
    assign(error_, std::nullopt);

    std::exception_ptr failure;
    try {
        // Works on a copy so identity_ is replaced only after the reply matches and the owner is
        // set.
        RemoteIdentity identity = *identity_;
        const std::string signature =
            base64::encode(DeviceKey::fromRaw(identity.privateKey).signDER(*pairing_.confirmationPayload));
        const Json body = {{"signature", signature}};
        const std::string path = "agent/pairings/" + pairing_.challengeID->lower() + "/confirm";
        const auto reply = co_await request<Confirmed>(path, "POST", json::dump(body), true);
        // A reply that is not paired or names another device is turned into an error and nothing
        // is saved.
        if (!reply.paired || reply.deviceID != identity.deviceID)
            throw AgentError("Pairing response did not match this Mac.");
        identity.ownerID = reply.userID;
        identity_ = std::move(identity);
        // The identity is saved with its owner before paired_ is set, so a failed save leaves the
        // Mac unpaired.
        co_await saveIdentity();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        requestFailed(failure);
        co_return;
    }
    assign(paired_, true);
    assign(enabled_, true);
    setRemoteAccessSwitch(true);
    assign(pairingLink_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    pairing_.confirmationPayload.reset();
    startConnection();
    assign(busy_, false);
}

rt::Task<void> MacRemoteAgent::declinePairing() {
    const auto self = shared_from_this();
    if (busy_ || paired_ || !pairing_.challengeID || !identity_) co_return;
    assign(busy_, true);
    assign(error_, std::nullopt);
    assign(notice_, std::nullopt);
    // Copied now because clearPairing resets requestingAccount_ before the notice is built.
    const auto account = requestingAccount_;
    const std::string path = "agent/pairings/" + pairing_.challengeID->lower() + "/decline";
    stopConnection();
    // disconnect never throws, so the pairing is cleared whether or not the service took the
    // decline.
    const auto outcome = co_await disconnect(path);
    if (co_await clearPairing("Pairing declined")) assign(notice_, std::optional(outcome.declineMessage(account)));
    assign(busy_, false);
}

rt::Task<RemoteDisconnectOutcome> MacRemoteAgent::disconnect(std::string path) {
    std::exception_ptr failure;
    try {
        co_await request<AgentEmpty>(std::move(path), "POST", std::nullopt, true);
    } catch (...) {
        failure = std::current_exception();
    }
    // An AgentError keeps its status code and message; any other exception becomes an outcome with
    // neither.
    if (!failure) co_return RemoteDisconnectOutcome(RemoteDisconnectOutcome::Kind::succeeded);
    try {
        std::rethrow_exception(failure);
    } catch (const AgentError& e) {
        co_return RemoteDisconnectOutcome(e.statusCode, false, e.message());
    } catch (...) {
    }
    co_return RemoteDisconnectOutcome(std::nullopt, false, std::nullopt);
}

rt::Task<bool> MacRemoteAgent::clearPairing(std::string connection) {
    const auto self = shared_from_this();
    stopConnection();
    // Outcomes this pairing still owed the service go with its files.
    if (const auto journal = commandJournal()) {
        std::vector<Uuid> owed;
        for (const auto& result : journal->owedResults()) owed.push_back(result.commandID);
        journal->settle(owed);
    }
    // The file path is found before identity_ is reset, taken from the open store or else built
    // from the device ID.
    std::optional<std::filesystem::path> ackFile = acknowledgments_.file();
    if (!ackFile && identity_)
        ackFile = RemoteAcknowledgmentStore::fileFor(environment_.journalFolder, identity_->deviceID);

    assign(enabled_, false);
    assign(paired_, false);
    identity_.reset();
    setRemoteAccessSwitch(false);
    assign(pairingLink_, std::nullopt);
    assign(pairingExpiry_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    pairing_.challengeID.reset();
    pairing_.confirmationPayload.reset();
    assign(lastActivity_, std::nullopt);
    // The store is closed before its files are removed.
    acknowledgments_.close();
    assign(connection_, connection);

    if (ackFile) RemoteAcknowledgmentStore::removeFiles(*ackFile);
    bool cleared = true;
    try {
        // Saving with identity_ now empty writes the cleared state; if that save fails, the result
        // is false and the error explains it.
        co_await saveIdentity();
    } catch (...) {
        cleared = false;
    }
    if (!cleared)
        assign(error_,
               std::optional<std::string>("The previous connection could not be cleared from Keychain. Try pairing again."));
    co_return cleared;
}

rt::Task<void> MacRemoteAgent::pairingRevoked() {
    const auto self = shared_from_this();
    // If clearing failed, the save error set by clearPairing stays in place of the revoked text.
    if (co_await clearPairing("Pair this Mac again")) {
        assign(notice_, std::nullopt);
        assign(error_, std::optional(revokedText));
    }
}

}  // namespace zel
