/*
 * Feeds literal connector names, desktop settings, i3-ipc bytes, JSON replies and sway
 * configuration text to the Wayland helpers and compares what comes back. A hot key can be
 * followed through several groups: Carbon key code and modifiers become a combination text, that
 * text and a HotKeyID become a bind command, and the nop part of the command is parsed back into
 * the same ID. The same combination text is then looked up in a user's configuration to find a
 * binding that is already there. Only the framing tests depend on call order: bytes go into a
 * Decoder by feed, and next is called until it yields nothing.
 */
#include "platform/wayland/OutputIdentity.h"
#include "platform/wayland/SwayBindings.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/SwayOutputs.h"
#include "platform/wayland/WaylandDisplayServer.h"
#include "tests/support/EdidBuilder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumerest::wayland {
namespace {

using platform::fourCharCode;
using platform::HotKeyID;

// ---- Output identity --------------------------------------------------------------------

TEST(OutputIdentity, SameNameSameNumberOtherNamesOther)
{
    // The empty name is in the list on purpose: it must get a number that is neither 0 nor that of
    // a real connector.
    const std::vector<std::string> names{"eDP-1", "HDMI-A-1", "HDMI-A-2", "DP-1", "DP-2", "HEADLESS-1", ""};
    std::set<std::uint32_t> seen;
    for (const auto& name : names) {
        const std::uint32_t id = outputIdentifier(name);
        EXPECT_NE(id, 0u) << name;
        EXPECT_EQ(id, outputIdentifier(name)) << name;
        seen.insert(id);
    }
    // The set drops duplicates, so two names sharing a number would leave it smaller than the list
    // of seven.
    EXPECT_EQ(seen.size(), names.size());
    // Fixed by the name alone, so the same in the next run and the next build (FNV-1a).
    EXPECT_EQ(outputIdentifier("HDMI-A-1"), outputIdentifier(std::string("HDMI-") + "A-1"));
    // FNV-1a with 32 bits, one step: 0x811c9dc5 xor 0x61 ('a') is 0x811c9da4, times 0x01000193
    // modulo 2^32 is 0xe40c292c. A changed basis, prime or order of the two operations fails here.
    EXPECT_EQ(outputIdentifier("a"), 0xe40c292cu);
}

// The second argument holds the numbers already given out. The search starts at the name's own
// number and goes up by one until it is free, so a taken neighbour alone, {id + 1}, changes
// nothing.
TEST(OutputIdentity, TakenNumberGivesTheNextFreeOne)
{
    const std::uint32_t id = outputIdentifier("DP-3");
    EXPECT_EQ(outputIdentifier("DP-3", {id}), id + 1);
    EXPECT_EQ(outputIdentifier("DP-3", {id, id + 1, id + 2}), id + 3);
    EXPECT_EQ(outputIdentifier("DP-3", {id + 1}), id);
}

// The decision rests on the connector's type prefix, not its index, and upper and lower case
// matter: "eDP-1" is built in, "edp-1" is not.
TEST(OutputIdentity, BuiltInConnectors)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"eDP-1", true},     {"eDP-2", true}, {"LVDS-1", true},     {"DSI-1", true},
        {"HDMI-A-1", false}, {"DP-1", false}, {"VGA-1", false},     {"HEADLESS-1", false},
        {"edp-1", false},    {"", false},     {"Virtual-1", false},
    };
    for (const auto& [name, builtIn] : cases) {
        EXPECT_EQ(isBuiltInConnector(name), builtIn) << name;
    }
}

TEST(OutputIdentity, DisplayNameFromEdidElseDescriptionElseConnector)
{
    // The builder's default EDID carries the monitor name "DELL U2720Q", which wins over the
    // longer description given beside it.
    const auto edid = ::lumerest::testing::EdidBuilder{}.build();
    EXPECT_EQ(outputDisplayName(edid, "Dell Inc. DELL U2720Q", "DP-1"), "DELL U2720Q");
    EXPECT_EQ(outputDisplayName(std::nullopt, "Headless output 1", "HEADLESS-1"), "Headless output 1");
    EXPECT_EQ(outputDisplayName(std::nullopt, "", "HEADLESS-1"), "HEADLESS-1");
    // KWin's virtual outputs describe themselves as one space; blank is no name.
    for (const char* blank : {" ", "  \t", "\n"}) {
        EXPECT_EQ(outputDisplayName(std::nullopt, blank, "Virtual-0"), "Virtual-0") << '"' << blank << '"';
    }
    // Blanks only decide whether a description counts as a name. One that does is returned as it
    // came, with its outer spaces.
    EXPECT_EQ(outputDisplayName(std::nullopt, " Studio ", "DP-1"), " Studio ");
    // A garbage EDID, or one without a name, counts as none.
    EXPECT_EQ(outputDisplayName(std::vector<std::uint8_t>(128, 0x42), "Desc", "DP-1"), "Desc");
    // A well-formed EDID whose name is empty, unlike the 128 equal bytes above, which lack the
    // EDID header.
    EXPECT_EQ(outputDisplayName(::lumerest::testing::EdidBuilder{.monitorName = ""}.build(), "Desc", "DP-1"),
              "Desc");
    EXPECT_EQ(outputDisplayName(std::vector<std::uint8_t>{}, "", "DP-1"), "DP-1");
}

// A sway socket decides first, even when the current desktop says KDE. Without one, the current
// desktop is read as a colon-separated list whose entries must match whole and in the same case:
// "ubuntu:KDE" is Plasma, "KDEX" and "kde" are not.
TEST(DesktopOf, SwayByItsSocketPlasmaByTheCurrentDesktopElseAnother)
{
    using Desktop = WaylandDisplayServer::Desktop;
    struct Case {
        const char* swaySocket;
        const char* currentDesktop;
        Desktop desktop;
    };
    for (const Case& c :
         {Case{"/run/user/1000/sway-ipc.sock", "", Desktop::sway},
          Case{"/run/user/1000/sway-ipc.sock", "KDE", Desktop::sway}, Case{"", "KDE", Desktop::plasma},
          Case{"", "ubuntu:KDE", Desktop::plasma}, Case{"", "KDE:X-Custom", Desktop::plasma},
          Case{"", "KDEX", Desktop::other}, Case{"", "sway", Desktop::sway}, Case{"", "kde", Desktop::other},
          Case{"", "Hyprland", Desktop::other}, Case{"", "", Desktop::other}}) {
        EXPECT_EQ(WaylandDisplayServer::desktopOf(c.swaySocket, c.currentDesktop), c.desktop)
            << c.swaySocket << " " << c.currentDesktop;
    }
}

// ---- i3-ipc framing ---------------------------------------------------------------------

TEST(SwayIpcFraming, EncodesMagicLengthAndTypeLittleEndian)
{
    const std::string bytes = swayipc::encode(swayipc::type::runCommand, "nop");
    // The explicit length 4 is needed: built from the literal alone, the string would end at its
    // first zero byte. The three payload bytes of "nop" give the length field 3, lowest byte
    // first.
    const std::string expected = std::string("i3-ipc") + std::string("\x03\x00\x00\x00", 4) +
                                 std::string("\x00\x00\x00\x00", 4) + "nop";
    EXPECT_EQ(bytes, expected);
    const std::string event = swayipc::encode(swayipc::type::bindingEvent, "");
    // substr(6) skips the magic. What is left is length 0 and type 0x80000005, stored as 05 00 00
    // 80; the top bit marks an event and must survive the encoding.
    EXPECT_EQ(event.substr(6), std::string("\x00\x00\x00\x00\x05\x00\x00\x80", 8));
}

// The stream holds three messages: one with a short payload, one with none, and one of 70000 bytes
// that spans many pieces.
TEST(SwayIpcFraming, DecodesMessagesWhateverPiecesTheyArriveIn)
{
    const std::string long_payload(70000, 'x');
    const std::string stream = swayipc::encode(2, R"({"success":true})") + swayipc::encode(0x80000005u, "") +
                               swayipc::encode(9, long_payload);
    const std::vector<swayipc::Message> expected{
        {2, R"({"success":true})"}, {0x80000005u, ""}, {9, long_payload}};
    // A piece of 1 splits every field, 5 cuts inside the six-byte magic, 14 is exactly one header
    // without its payload, and the whole stream at once makes next deliver three messages from one
    // feed.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{5}, std::size_t{14}, std::size_t{4096}, stream.size()}) {
        swayipc::Decoder decoder;
        std::vector<swayipc::Message> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::string_view(stream).substr(at, piece));
            // One feed can complete several messages, so next is drained before more bytes go in.
            while (auto message = decoder.next()) {
                got.push_back(*message);
            }
        }
        EXPECT_EQ(got, expected) << "pieces of " << piece;
        EXPECT_FALSE(decoder.broken());
        // Nothing may be left over: the stream ends exactly at the end of a message.
        EXPECT_EQ(decoder.pending(), 0u);
    }
}

// An incomplete frame is no error, since the rest may still come. Bytes that can't belong to a
// frame are one, and the decoder doesn't search for the next magic afterwards.
TEST(SwayIpcFraming, TruncatedInputWaitsGarbageBreaks)
{
    const std::string whole = swayipc::encode(0, "[{\"success\":true}]");
    {
        swayipc::Decoder decoder;
        decoder.feed(std::string_view(whole).substr(0, whole.size() - 1));
        EXPECT_FALSE(decoder.next());
        EXPECT_FALSE(decoder.broken());
        // The string made here is gone before next runs, so the decoder has to keep its own copy
        // of the bytes.
        decoder.feed(whole.substr(whole.size() - 1));
        EXPECT_TRUE(decoder.next());
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The length in the fourth case is 0x7fffffff, about 2 GiB. It must be refused from the header
    // alone, otherwise the decoder would wait for a payload that never comes.
    const std::vector<Case> broken{
        {"wrong magic", std::string("i3-ipx") + std::string(8, '\0')},
        {"wrong first byte, known at once", "x"},
        {"text instead of a frame", "{\"change\":\"run\"}"},
        {"a length beyond any reply",
         std::string("i3-ipc") + std::string("\xff\xff\xff\x7f", 4) + std::string(4, '\0')},
        {"garbage after a good message", whole + "garbage"},
    };
    for (const auto& [what, bytes] : broken) {
        swayipc::Decoder decoder;
        decoder.feed(bytes);
        // The last case begins with a good message, which has to be taken out before the garbage
        // behind it is looked at.
        while (decoder.next()) {
        }
        EXPECT_TRUE(decoder.broken()) << what;
        // Broken for good: even a good frame after it is not read.
        decoder.feed(whole);
        EXPECT_FALSE(decoder.next()) << what;
    }
}

TEST(SwayIpcFraming, CommandReplies)
{
    EXPECT_TRUE(swayipc::parseCommandReply(R"([{"success":true}])").success);
    const auto refused = swayipc::parseCommandReply(
        R"([{"success":false,"parse_error":true,"error":"Unknown key or button 'foo'"}])");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, "Unknown key or button 'foo'");
    // Whatever can't be read as a success is a failure with a text to show, including a refusal
    // that brings no error text of its own.
    for (const char* garbage : {"", "[]", "{}", "[1]", "not json", R"([{"success":false}])"}) {
        const auto result = swayipc::parseCommandReply(garbage);
        EXPECT_FALSE(result.success) << garbage;
        EXPECT_FALSE(result.error.empty()) << garbage;
    }
}

// ---- Binding texts ----------------------------------------------------------------------

// The popup, a new window, goes where sway puts new windows: the focused output.
TEST(SwayIpcOutputs, TheFocusedOutputsName)
{
    struct Case {
        const char* payload;
        const char* expected;
    };
    // Entries that don't fit are passed over instead of ending the search: one without a name, one
    // whose "focused" is a string rather than true, and a number or null in the list. An object in
    // place of the array gives no name.
    const std::vector<Case> cases{
        {R"([{"name":"HEADLESS-1","focused":false},{"name":"HEADLESS-2","focused":true}])", "HEADLESS-2"},
        {R"([{"name":"HEADLESS-1","focused":false}])", ""},
        {R"([{"focused":true},{"name":"HEADLESS-1","focused":"yes"}])", ""},
        {R"({"name":"HEADLESS-1","focused":true})", ""},
        {"[1, null, {\"name\":\"DP-1\",\"focused\":true}]", "DP-1"},
        {"not json", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swayipc::focusedOutputIn(c.payload), c.expected) << c.payload;
    }
}

// Carbon modifier bits are Command 0x100, Shift 0x200, Option 0x800 and Control 0x1000. So 0x1900
// is Control, Option and Command, written Ctrl+Mod1+Mod4. An unknown key or modifier bit gives no
// text at all, rather than a combination with a part missing.
TEST(SwayBindingText, CombinationsFromCarbonCodes)
{
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {11, 0x1900, "Ctrl+Mod1+Mod4+b"}, // the standard blackout key
        {45, 0x1900, "Ctrl+Mod1+Mod4+n"}, // the backup restore key
        {53, 0x100, "Mod4+Escape"},       // the restore key during a blackout
        {40, 0x300, "Shift+Mod4+k"},      // Shift sits between Option and Command
        {0x7A, 0x1000, "Ctrl+F1"},          {0x21, 0x800, "Mod1+bracketleft"}, {0x31, 0, "space"},
        {11, 0x1900 | 0x400, std::nullopt},                              // Caps Lock is no part of a hot key
        {11, 0x10000, std::nullopt},        {0x3F, 0x100, std::nullopt}, // Fn: no such key on a PC keyboard
        {0xFFFF, 0x100, std::nullopt},
    };
    for (const auto& [keyCode, modifiers, text] : cases) {
        EXPECT_EQ(sway::combination(keyCode, modifiers), text) << keyCode << " " << modifiers;
    }
}

// The ID travels inside the nop command, so the binding itself tells which hot key was pressed.
// The last argument adds --inhibited, and unbinding has to repeat the flags the binding was made
// with.
TEST(SwayBindingText, BindAndUnbindCommands)
{
    const HotKeyID blackout{fourCharCode("LUMR"), 3};
    EXPECT_EQ(sway::bindCommand("Ctrl+Mod1+Mod4+b", blackout, false),
              "bindsym --to-code Ctrl+Mod1+Mod4+b nop lumerest:LUMR:3");
    EXPECT_EQ(sway::bindCommand("Mod4+Escape", {fourCharCode("LUMR"), 2}, true),
              "bindsym --to-code --inhibited Mod4+Escape nop lumerest:LUMR:2");
    EXPECT_EQ(sway::unbindCommand("Mod4+Escape", true), "unbindsym --to-code --inhibited Mod4+Escape");
    EXPECT_EQ(sway::unbindCommand("Ctrl+Mod1+Mod4+b", false), "unbindsym --to-code Ctrl+Mod1+Mod4+b");
    EXPECT_EQ(sway::configLine("Ctrl+Mod1+Mod4+b", "lumerest blackout"),
              "bindsym Ctrl+Mod1+Mod4+b exec lumerest blackout");
}

TEST(SwayBindingText, BindingCommandsRoundTripOthersAreNotOurs)
{
    // 4000000000 is above the signed 32-bit range but fits the unsigned ID. "ab 1" has a space and
    // {0, 0} has no printable signature, so neither can simply be written as four characters
    // between the colons.
    const std::vector<HotKeyID> ids{
        {fourCharCode("LUMR"), 1}, {fourCharCode("LUMR"), 4000000000u}, {fourCharCode("ab 1"), 7}, {0, 0}};
    for (const HotKeyID& id : ids) {
        EXPECT_EQ(sway::parseBindingCommand(sway::bindingCommand(id)), id) << sway::bindingCommand(id);
    }
    // The hexadecimal form is the four characters in order: a is 61, b is 62, space is 20, 1 is
    // 31.
    EXPECT_EQ(sway::bindingCommand({fourCharCode("ab 1"), 7}), "nop lumerest:0x61622031:7");
    // Near misses: a signature of three characters, a number above 4294967295, a negative one, bad
    // hex digits, and a leading space. Each must give nothing, or a user's own nop could fire a
    // hot key.
    for (const char* other :
         {"nop", "exec lumerest blackout", "nop lumerest:", "nop lumerest:LUMR",
          "nop lumerest:LUMR:", "nop lumerest:LUMR:x", "nop lumerest:LUM:1", "nop lumerest:LUMR:99999999999",
          "nop lumerest:0xZZ:1", "nop lumerest:LUMR:-1", " nop lumerest:LUMR:1"}) {
        EXPECT_FALSE(sway::parseBindingCommand(other)) << other;
    }
}

// The lookup gives the command behind a binding without its flags, and runsLumerest then decides
// whether that command performs the wanted action. The number is the X key code of the same key,
// which lets bindcode lines match too.
TEST(SwayBindingText, TheUsersOwnBindingsToLumerest)
{
    const std::string config = "set $mod Mod4\n"
                               "bindsym Ctrl+Mod1+$mod+b exec lumerest blackout\n"
                               "bindsym --inhibited Ctrl+Mod1+Mod4+n exec lumerest restore\n"
                               "bindsym $mod+Escape exec swaylock\n";
    EXPECT_EQ(sway::configBinding(config, "Ctrl+Mod1+Mod4+b", 56), "exec lumerest blackout");
    EXPECT_EQ(sway::configBinding(config, "Ctrl+Mod1+Mod4+n", 57), "exec lumerest restore");
    EXPECT_EQ(sway::configBinding(config, "Mod4+Escape", 9), "exec swaylock");
    // No line binds q, which is nullopt and not an empty command.
    EXPECT_EQ(sway::configBinding(config, "Ctrl+Mod1+Mod4+q", 24), std::nullopt);

    struct Case {
        const char* command;
        const char* action;
        bool runs;
    };
    // The program is compared by its file name, with or without a directory, and the action must
    // be the one and only argument. A further word such as --json makes it a different command.
    const Case cases[] = {
        {"exec lumerest restore", "restore", true},
        {"exec --no-startup-id /usr/local/bin/lumerest blackout", "blackout", true},
        {"exec '/opt/My Apps/lumerest' restore", "restore", false}, // a path with spaces is not read
        {"exec \"/opt/lumerest\" restore", "restore", true},
        {"exec lumerest blackout", "restore", false},
        {"exec lumerest restore --json", "restore", false},
        {"exec lumerest-helper restore", "restore", false},
        {"exec swaylock", "restore", false},
        {"nop lumerest restore", "restore", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sway::runsLumerest(c.command, c.action), c.runs) << c.command;
    }
    // Two IDs share the restore action, so the mapping from ID to action can't be reversed.
    EXPECT_EQ(sway::lumerestAction({platform::fourCharCode("LUMR"), 1}), "restore");
    EXPECT_EQ(sway::lumerestAction({platform::fourCharCode("LUMR"), 2}), "restore");
    EXPECT_EQ(sway::lumerestAction({platform::fourCharCode("LUMR"), 3}), "blackout");
    EXPECT_EQ(sway::lumerestAction({platform::fourCharCode("LUMR"), 4}), std::nullopt);
    EXPECT_EQ(sway::lumerestAction({platform::fourCharCode("OTHR"), 1}), std::nullopt);
}

TEST(SwayBindingText, ConfigurationBindingsThatWouldBeReplaced)
{
    // Ctrl+Mod1+Mod4+b; the B key is X key code 56.
    const std::string combo = "Ctrl+Mod1+Mod4+b";
    struct Case {
        const char* what;
        const char* config;
        bool binds;
    };
    // Modifiers are compared as a set after aliases and variables are resolved: Alt is Mod1 and
    // Control is Ctrl. One modifier fewer or one more is another combination, and bindings on
    // release or in another mode don't clash. $modx begins with the name $mod and must not disturb
    // its replacement.
    const std::vector<Case> cases{
        {"the same keys", "bindsym Ctrl+Mod1+Mod4+b exec foo\n", true},
        {"other spellings and order", "bindsym Mod4+Alt+Control+B exec foo\n", true},
        {"through a variable", "set $mod Mod4\nset $modx Shift\nbindsym Ctrl+Mod1+$mod+b exec foo\n", true},
        {"with flags", "bindsym --to-code --no-warn Ctrl+Mod1+Mod4+b exec foo\n", true},
        {"by key code", "bindcode Ctrl+Mod1+Mod4+56 exec foo\n", true},
        {"in a binding block", "bindsym {\n  Mod4+Return exec foot\n  Ctrl+Mod1+Mod4+b exec foo\n}\n", true},
        {"other modifiers", "bindsym Ctrl+Mod4+b exec foo\nbindsym Ctrl+Shift+Mod1+Mod4+b exec foo\n", false},
        {"another key", "bindsym Ctrl+Mod1+Mod4+n exec foo\nbindcode Ctrl+Mod1+Mod4+57 exec foo\n", false},
        {"on release only", "bindsym --release Ctrl+Mod1+Mod4+b exec foo\n", false},
        {"in another mode", "mode \"resize\" {\n  bindsym Ctrl+Mod1+Mod4+b mode default\n}\n", false},
        {"commented out", "# bindsym Ctrl+Mod1+Mod4+b exec foo\n", false},
        {"nothing", "", false},
    };
    for (const auto& [what, config, binds] : cases) {
        EXPECT_EQ(sway::configBinds(config, combo, 56), binds) << what;
    }
}

} // namespace
} // namespace lumerest::wayland
