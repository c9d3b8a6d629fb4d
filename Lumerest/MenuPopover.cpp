/*
 * Builds the popover's element tree from the model's current values and turns clicks into calls on
 * the model. body() makes the whole tree afresh; the sections below it each make one part and keep
 * no elements. Model changes, a newly measured height and the two disclosures all go through
 * scheduleRebuild(), which gathers them into one posted signal, upon which the subscriber asks for
 * body() again. What must outlive a tree, such as the shortcut editor, the open guide and the
 * measured height, is held in the MenuPopover. Actions that hide screens call beforeBlackout_
 * first, and read the session at the click.
 */
#include "Lumerest/MenuPopover.h"

#include "Lumerest/AppModel.h"
#include "Lumerest/AttentionNotice.h"
#include "Lumerest/PopoverStyle.h"
#include "LumerestCore/Unicode.h"
#include "platform/Application.h"
#include "platform/Platform.h"
#include "platform/Resources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace lumerest {

using namespace view;
using S = PopoverStyle;

namespace {

// Taken off the height of the main screen's visible frame before it serves as the limit; the limit
// without a screen is used as it stands.
constexpr double screenMargin = 64;
constexpr double noScreenLimit = 736;
// This floor is applied last: a visible frame 250 high would give 186 and is raised to 240, so the
// popover stays usable on a very low screen.
constexpr double minimumLimit = 240;
constexpr double rowDividerIndent = 58;
constexpr std::size_t plainListLimit = 4;

// Goes by the name alone, in any letter case and anywhere in it. The title and the icon of a row
// both ask here, so they agree.
bool isSidecar(const DisplayInfo& display)
{
    return unicode::localizedCaseInsensitiveContains(display.name, "sidecar");
}

Element caption(std::string string)
{
    return text(std::move(string)).font(S::captionFont).foreground(S::secondaryText);
}

Element oneLine(std::string string, Truncation truncation = Truncation::tail)
{
    return text(Text{std::move(string), 1, truncation, false});
}

// A switch at the trailing edge of the switch column.
Element switchColumn(Element control)
{
    return std::move(control).frame(
        Frame().withWidth(S::switchColumnWidth).aligned(HorizontalAlignment::trailing));
}

Switch smallSwitch(bool isOn, std::function<void(bool)> onChange, std::string label)
{
    return Switch{isOn, std::move(onChange), std::move(label), ControlSize::small, S::switchTint};
}

Element iconColumn(std::string name)
{
    return symbol(std::move(name))
        .font(S::symbolFont)
        .frame(Frame().withWidth(S::iconColumnWidth))
        .accessibilityHidden();
}

// Takes up the width left in its row, which pushes the switch column after it to the trailing
// edge, so the switches of all rows line up.
Element textBlock(std::vector<Element> lines)
{
    return vstack(HorizontalAlignment::leading, 3, std::move(lines)).fillWidth(HorizontalAlignment::leading);
}

} // namespace

MenuPopover::Services MenuPopover::Services::of(platform::Platform& platform, platform::Resources& resources,
                                                platform::Application& application)
{
    // The two closures below keep references to these services, so the platform has to outlive
    // every copy of the Services.
    platform::WindowServer& windows = platform.windowServer();
    platform::LoginItemService& loginItems = platform.loginItems();
    return Services{platform.words(),
                    resources,
                    application,
                    platform.mainLoop(),
                    [&windows] { return windows.mainScreenVisibleFrame(); },
                    [&loginItems] { loginItems.openLoginItemsSettings(); }};
}

MenuBarController::ContentMaker MenuPopover::contentMaker(Services services)
{
    // The maker may be called more than once: the lambda isn't mutable, so each call copies the
    // captured services instead of moving them out.
    return [services = std::move(services)](const std::shared_ptr<AppModel>& model,
                                            std::function<void()> beforeBlackout) {
        // The three closures of the content own the popover together, and it lives until the last
        // of them is gone. The actions inside the tree capture a plain pointer to it and don't
        // keep it alive.
        auto popover = std::make_shared<MenuPopover>(model, std::move(beforeBlackout), services);
        MenuBarController::Content content;
        content.body = [popover] { return popover->body(); };
        content.subscribeToRebuilds = [popover](std::function<void()> observer) {
            return popover->subscribeToRebuilds(std::move(observer));
        };
        content.popoverDidClose = [popover] { popover->popoverDidClose(); };
        return content;
    };
}

MenuPopover::MenuPopover(std::shared_ptr<AppModel> model, std::function<void()> beforeBlackout,
                         Services services, bool showingHelp, double contentHeight)
    : model_(std::move(model)), beforeBlackout_(std::move(beforeBlackout)), services_(std::move(services)),
      showingHelp_(showingHelp), contentHeight_(contentHeight)
{
    // Uses the members, not the parameters of the same meaning, which were moved from in the
    // initializer list. The editor has no signal of its own to the view; it asks for a new tree
    // through this callback.
    editor_ = std::make_unique<BlackoutShortcutEditor>(model_, services_.mainLoop, services_.words,
                                                       [this] { scheduleRebuild(); });
    // The callbacks capture this, so the subscriptions are held by the popover and end with it.
    subscriptions_.push_back(model_->subscribeToChanges([this] { scheduleRebuild(); }));
    // The disclosure belongs to one notice: a dismissal ends it, a replaced message keeps it.
    subscriptions_.push_back(
        model_->errorMessage().subscribe([this](const std::optional<std::string>& message) {
            if (!message) {
                noticeDetailsExpanded_ = false;
            }
        }));
}

MenuPopover::~MenuPopover() = default;

platform::Subscription MenuPopover::subscribeToRebuilds(std::function<void()> observer) const
{
    return rebuild_.subscribe([observer = std::move(observer)] { observer(); });
}

void MenuPopover::scheduleRebuild()
{
    // The model announces a change before it stores the value, so the tree is built later.
    if (rebuildScheduled_) {
        return;
    }
    // Three changes in one turn post one rebuild: the first sets the flag, the other two return
    // above.
    rebuildScheduled_ = true;
    // The posted work can run after the popover is destroyed. The weak pointer tells, and it has
    // to be checked before any member is touched.
    services_.mainLoop.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) {
            return;
        }
        // Cleared before the signal goes out, so a change made by an observer during it posts
        // another rebuild instead of being swallowed.
        rebuildScheduled_ = false;
        rebuild_.emit();
    });
}

void MenuPopover::popoverDidClose()
{
    editor_->didDisappear();
}

bool MenuPopover::somethingHidden() const
{
    return !model_->session().get().blackedOutDisplays().empty();
}

// The first match wins: a built-in display gets its fixed title whatever its name is. The prefix
// is matched with its space and in capitals, so "DELL U2720Q" becomes "Dell U2720Q" and "DELLX"
// stays as it is.
std::string MenuPopover::displayTitle(const DisplayInfo& display)
{
    constexpr std::string_view dellPrefix = "DELL ";
    if (display.isBuiltIn) {
        return "Built-in display";
    }
    if (isSidecar(display)) {
        return "iPad";
    }
    if (display.name.starts_with(dellPrefix)) {
        return "Dell " + display.name.substr(dellPrefix.size());
    }
    return display.name;
}

// The order of the cases matters. No screens comes first, since otherwise n == m would hold with 0
// and 0; a missing shortcut outranks the count even while screens are hidden. With 1 of 3 hidden
// the last line applies: "1 of 3 screens hidden".
std::string MenuPopover::statusText() const
{
    const std::size_t m = model_->displays().get().size();
    const std::size_t n = model_->session().get().blackedOutDisplays().size();
    const auto& words = services_.words;
    if (m == 0) {
        return "No screens found. Reconnect a display to get started.";
    }
    if (!model_->shortcutAvailable().get()) {
        return "Blackout needs a working restore shortcut. See details below.";
    }
    if (n == 0) {
        return "All screens visible. Blackout keeps your " + words.machine + " awake.";
    }
    // Only a key that reaches us is offered: the desktop may keep the restore key for itself.
    const WorkingRestoreKeys working = model_->workingRestoreKeys();
    // The backup keys are named just when they work and the restore keys don't. With neither
    // working, the text falls back to the restore keys.
    const std::string keys = working.restore || !working.backup ? words.restoreKeys() : words.backupKeys();
    if (n == m) {
        return "All screens hidden · " + keys + " to bring them back";
    }
    return std::to_string(n) + " of " + std::to_string(m) + " screens hidden · " + keys + " restores all";
}

// The content's own height, up to the limit. On a visible frame 900 high the limit is 836: content
// of 700 gets 700, content of 1000 gets 836 and scrolls.
double MenuPopover::scrollHeight() const
{
    // Both an empty callback and a callback that finds no screen end up as no frame, and so at the
    // fixed limit.
    const auto frame = services_.mainScreenVisibleFrame ? services_.mainScreenVisibleFrame() : std::nullopt;
    const double limit = std::max(frame ? frame->height - screenMargin : noScreenLimit, minimumLimit);
    return std::min(contentHeight_, limit);
}

void MenuPopover::measureContent(double height)
{
    // Written as a negation so that NaN is turned away too. NaN differs from itself, so once
    // stored it would ask for a rebuild at every measurement.
    if (!(height > 0)) {
        return;
    }
    // Heights of 612.3 and 612.7 both become 613, so small layout differences cause no rebuild,
    // and rounding up cuts nothing off. Each rebuild measures again; the comparison below ends
    // that cycle once the height repeats.
    const double rounded = std::ceil(height);
    if (rounded != contentHeight_) {
        contentHeight_ = rounded;
        scheduleRebuild();
    }
}

void MenuPopover::toggleHelp()
{
    // The recording ends first, so its hot key is back before the card moves the editor.
    if (model_->isRecordingBlackoutShortcut().get()) {
        model_->cancelRecordingBlackoutShortcut();
    }
    // The flag is the popover's own and the model announces nothing about it, so the rebuild has
    // to be asked for here.
    showingHelp_ = !showingHelp_;
    scheduleRebuild();
}

const std::optional<std::string>& MenuPopover::mascotPath()
{
    // The outer optional says whether the lookup was done, the inner one whether there is a
    // picture. A missing file is therefore looked up once as well, and the header then leaves the
    // picture out.
    if (!mascot_) {
        mascot_ = services_.resources.path("mascot", "png");
    }
    return *mascot_;
}

Element MenuPopover::body()
{
    std::vector<Element> sections;
    sections.push_back(header());
    sections.push_back(bulkSection());
    sections.push_back(displayList());
    sections.push_back(keepAwakeCard());
    sections.push_back(launchAtLoginCard());
    if (const auto& message = model_->errorMessage().get()) {
        // Restoring and dismissing need just the model, held weakly: the actions don't prolong its
        // life and do nothing once it is gone. The lock keeps it alive for the length of the call.
        const std::weak_ptr<AppModel> model = model_;
        AttentionNotice notice(
            *message,
            [model] {
                if (const auto live = model.lock()) {
                    live->restoreAll();
                }
            },
            [model] {
                if (const auto live = model.lock()) {
                    live->dismissErrorMessage();
                }
            },
            noticeDetailsExpanded_,
            [this] {
                noticeDetailsExpanded_ = !noticeDetailsExpanded_;
                scheduleRebuild();
            },
            services_.words, model_->errorKind());
        sections.push_back(notice.body().identity("notice"));
    }
    sections.push_back(lastSection());

    // The height is taken from the padded column inside the scroll view, so it is that of the full
    // content. Measured on the scroll view, it would be the limited height fed back into
    // scrollHeight().
    Element column = vstack(HorizontalAlignment::leading, S::sectionSpacing, std::move(sections))
                         .padding(EdgeInsets::all(S::contentPadding))
                         .frame(Frame()
                                    .withWidth(S::popoverWidth)
                                    .aligned(HorizontalAlignment::leading, VerticalAlignment::top))
                         .onHeight([this](double height) { measureContent(height); });

    // The first tree uses the height given to the constructor; when the measurement differs, a
    // later tree corrects it.
    return scrollView(ScrollView{scrollHeight(), true, true}, std::move(column))
        .frame(Frame().withWidth(S::popoverWidth))
        .background(Background{S::windowBackground, BackgroundShape::rectangle, 0, false, true})
        .font(S::bodyFont)
        .foreground(S::primaryText);
}

Element MenuPopover::header()
{
    std::vector<Element> items;
    if (const auto& path = mascotPath()) {
        items.push_back(image(*path, 46, 46).accessibilityHidden());
    }
    items.push_back(vstack(
        HorizontalAlignment::leading, 3,
        {text("Lumerest").font(S::titleFont),
         caption(somethingHidden()
                     ? "Screens resting. " + platform::sentenceStart(services_.words.machine) + " awake."
                     : "A little rest for your screens.")}));
    items.push_back(spacer(0));
    items.push_back(settingsMenu());
    return hstack(VerticalAlignment::center, S::rowSpacing, std::move(items));
}

Element MenuPopover::settingsMenu() const
{
    const auto& words = services_.words;
    const BlackoutShortcut& shortcut = model_->blackoutShortcut().get();
    // Lets the menu's actions capture the application itself and not this popover, so they don't
    // depend on the popover still being there when they run.
    platform::Application& application = services_.application;
    using ItemKind = MenuItem::Kind;
    std::vector<MenuItem> items{
        {ItemKind::information,
         "Blackout: " + words.keys(shortcut.modifiers(), shortcut.keyLabel()),
         {},
         std::nullopt},
        {ItemKind::information, "Restore: " + words.restoreKeysSpelled(), {}, std::nullopt},
        {ItemKind::information, "Backup: " + words.backupKeysSpelled(), {}, std::nullopt},
        {ItemKind::separator, "", {}, std::nullopt},
        {ItemKind::action, "About Lumerest",
         [&application] {
             application.showAbout();
             application.activate();
         },
         std::nullopt},
        {ItemKind::action, "Quit Lumerest", [&application] { application.terminate(); },
         KeyEquivalent{"q", platform::keyflag::command}},
    };
    return popUpMenu(PopUpMenu{std::move(items), false, false},
                     {symbol("gearshape")
                          .font(S::bodyFont)
                          .foreground(S::secondaryText)
                          .frame(Frame().withWidth(S::menuButtonSize).withHeight(S::menuButtonSize))
                          .contentShape()})
        .accessibilityLabel("Settings")
        .help("Settings");
}

Element MenuPopover::bulkSection() const
{
    // Decides how the section looks. The action below doesn't capture it, because it may be
    // outdated by the time of the click.
    const bool hidden = somethingHidden();
    const auto& words = services_.words;
    Element title = oneLine(hidden ? "Restore all screens" : "Blackout all screens").font(S::buttonFont);
    Button bulk{ButtonStyle::borderedProminent, ControlSize::large, S::primaryText, [this] {
                    // Closing the popup may destroy this action: nothing of it is used afterwards.
                    const MenuPopover& self = *this;
                    // What is hidden at the moment of the click decides, not what the tree showed.
                    if (self.somethingHidden()) {
                        // Restoring doesn't call beforeBlackout_, so this path doesn't ask for the
                        // popover to be closed.
                        self.model_->restoreAll();
                        return;
                    }
                    if (self.beforeBlackout_) {
                        self.beforeBlackout_();
                    }
                    // Reached through the local reference: the closure that holds the captured
                    // pointer may have gone with the tree during the call above. The MenuPopover
                    // itself must still exist here.
                    self.model_->blackoutAll();
                }};
    Element button =
        view::button(std::move(bulk), {hstack(VerticalAlignment::center, 9,
                                              {symbol(hidden ? "sun.max" : "moon.zzz").font(S::symbolFont),
                                               std::move(title), spacer(0)})
                                           .foreground(S::prominentLabel)
                                           .frame(Frame().withMaxWidth(infinity).withMinHeight(36))})
            .enabled(hidden || model_->canBlackout())
            .help(hidden ? "Reveal every screen and restore saved brightness."
                         : "Hide every screen and keep the " + words.machine + " awake.");
    Element status =
        hstack(VerticalAlignment::center, 5, {symbol(hidden ? "moon.fill" : "display"), text(statusText())})
            .font(S::captionFont)
            .foreground(S::secondaryText);
    return vstack(HorizontalAlignment::leading, 8, {std::move(button), std::move(status)});
}

Element MenuPopover::displayList() const
{
    const auto& displays = model_->displays().get();
    Element header =
        hstack(VerticalAlignment::center, std::nullopt, {text("Your screens"), spacer(), text("Blackout")})
            .font(S::captionStrongFont)
            .foreground(S::secondaryText)
            .padding(EdgeInsets::horizontal(S::cardPadding));

    Element content;
    if (displays.empty()) {
        content = vstack(HorizontalAlignment::leading, 8,
                         {hstack(VerticalAlignment::center, std::nullopt,
                                 {symbol("display"), text("No screens found")}),
                          caption("Connect a display, then refresh the list."),
                          button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt,
                                        [this] { model_->refreshDisplays(); }},
                                 {text("Refresh displays")})})
                      .padding(EdgeInsets::all(S::cardPadding))
                      .fillWidth(HorizontalAlignment::leading);
    } else {
        std::vector<Element> rows;
        for (const DisplayInfo& display : displays) {
            // A divider goes before each row but the first, so three displays give two dividers.
            if (!rows.empty()) {
                rows.push_back(divider(rowDividerIndent));
            }
            rows.push_back(displayRow(display));
        }
        content = vstack(HorizontalAlignment::leading, 0, std::move(rows));
        // Counts the displays, since rows was moved from above and held the dividers too. Four
        // displays are laid out in full; with a fifth the list scrolls by itself in the height of
        // four rows.
        if (displays.size() > plainListLimit) {
            content =
                scrollView(ScrollView{S::displayRowHeight * plainListLimit, true, true}, std::move(content));
        }
    }
    return vstack(HorizontalAlignment::leading, 8,
                  {std::move(header), card(S::borderedCard(false), std::move(content))});
}

Element MenuPopover::displayRow(const DisplayInfo& display) const
{
    // Copied because the display belongs to the model's list, which may have changed by the time
    // the switch is used.
    const DisplayID id = display.id;
    const bool hidden = model_->session().get().blackedOutDisplays().contains(id);
    const std::string title = displayTitle(display);

    std::vector<Element> icon{
        symbol(isSidecar(display) ? "ipad" : "display")
            .font(S::symbolFont)
            .foreground(hidden ? S::secondaryText : S::primaryText)
            .frame(Frame().withWidth(S::iconColumnWidth).withHeight(S::iconColumnWidth))};
    if (hidden) {
        icon.push_back(
            symbol("moon.fill")
                .font(S::captionFont)
                .padding(EdgeInsets::all(2))
                .background(Background{S::cardBackground, BackgroundShape::circle, 0, false, false}));
    }

    auto onChange = [this, id](bool on) {
        // Closing the popup may destroy this action: nothing of it is used afterwards.
        const MenuPopover& self = *this;
        // Copied to the stack for the same reason as self: the captured id is part of the closure,
        // which may be gone after beforeBlackout_().
        const DisplayID target = id;
        // The model's state now, not the tree's: a stale tree must not toggle the wrong way.
        const bool current = self.model_->session().get().blackedOutDisplays().contains(target);
        // toggleDisplay() flips the state instead of setting it. Suppose the tree shows a visible
        // screen that a shortcut has since hidden: the click asks for on, current is already true,
        // and without this return the screen would be revealed.
        if (on == current) {
            return;
        }
        if (on && self.beforeBlackout_) {
            self.beforeBlackout_();
        }
        self.model_->toggleDisplay(target);
    };

    // The tooltip gives the system's full name, since the title may be replaced or cut in the
    // middle. A hidden screen's switch stays enabled even when no blackout is possible, so it can
    // be revealed. The identity uses the id because two monitors can share a name.
    return hstack(
               VerticalAlignment::center, S::rowSpacing,
               {zstack(Alignment{HorizontalAlignment::trailing, VerticalAlignment::bottom}, std::move(icon))
                    .accessibilityHidden(),
                textBlock({oneLine(title, Truncation::middle).font(S::bodyFont),
                           caption(hidden ? "Blacked out" : "Visible")}),
                switchColumn(toggle(smallSwitch(hidden, onChange, "Blackout " + title))
                                 .accessibilityLabel("Blackout " + title)
                                 .help(display.name)
                                 .enabled(hidden || model_->canBlackout()))})
        .padding(EdgeInsets::horizontal(S::cardPadding))
        .frame(Frame()
                   .withMaxWidth(infinity)
                   .withMinHeight(S::displayRowHeight)
                   .aligned(HorizontalAlignment::leading))
        .identity("display-" + std::to_string(id));
}

Element MenuPopover::keepAwakeCard() const
{
    const auto& words = services_.words;
    const bool hidden = somethingHidden();
    const bool keepsAwake = model_->session().get().keepsAwake();
    std::string subtitle = "Keep working through a screen break";
    // Hidden screens are checked first, because the setting can't be changed then and the text has
    // to explain the locked switch.
    if (hidden) {
        subtitle = "On automatically while screens are hidden";
    } else if (keepsAwake) {
        subtitle = "Your " + words.machine + " and displays stay awake";
    }
    const std::string title = "Keep " + words.machine + " awake";
    auto onChange = [this](bool on) { model_->setKeepsAwake(on); };
    // While a screen is hidden the switch shows on and is disabled, whatever the setting is. With
    // the setting off and one screen hidden it reads on; after the restoration it shows the
    // setting again.
    Element row =
        hstack(VerticalAlignment::center, S::rowSpacing,
               {iconColumn("sun.max"), textBlock({text(title).font(S::bodyFont), caption(subtitle)}),
                switchColumn(toggle(smallSwitch(keepsAwake || hidden, onChange, title)).enabled(!hidden))})
            .fillWidth(HorizontalAlignment::leading)
            .help(hidden ? "Blackout keeps your " + words.machine +
                               " awake. Restore screens to change this setting."
                         : "Prevent idle system and display sleep. Use blackout to hide your screens while "
                           "staying "
                           "awake.");
    return card(S::plainCard(), std::move(row));
}

Element MenuPopover::launchAtLoginCard() const
{
    const auto& words = services_.words;
    const bool needsApproval = model_->loginNeedsApproval().get();
    auto onChange = [this](bool on) { model_->setLaunchAtLogin(on); };
    std::vector<Element> lines;
    lines.push_back(hstack(
        VerticalAlignment::center, S::rowSpacing,
        {iconColumn("power"),
         textBlock({text("Open at login").font(S::bodyFont),
                    caption(needsApproval ? "Allow Lumerest in " + words.settingsApp
                                          : "Start Lumerest when you sign in to your " + words.machine)}),
         switchColumn(toggle(smallSwitch(model_->launchAtLogin().get(), onChange, "Open at login")))}));
    if (needsApproval) {
        // Straight to the system, not through the model: nothing about the model changes.
        lines.push_back(button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt,
                                      services_.openLoginItemsSettings},
                               {text("Approve in " + words.settingsApp + "…")}));
    }
    return card(S::plainCard(), vstack(HorizontalAlignment::leading, 8, std::move(lines)));
}

Element MenuPopover::lastSection()
{
    const auto& words = services_.words;
    std::vector<Element> items;
    items.push_back(divider());
    // The editor is one object kept across trees, so rebuilding during a recording doesn't lose
    // the recording.
    items.push_back(editor_->body());
    items.push_back(
        button(
            Button{ButtonStyle::borderless, ControlSize::regular, std::nullopt, [this] { toggleHelp(); }},
            {hstack(VerticalAlignment::center, 5,
                    {symbol("questionmark.circle"), text(showingHelp_ ? "Hide guide" : "How Lumerest works"),
                     spacer(0), symbol(showingHelp_ ? "chevron.up" : "chevron.down")})
                 .font(S::captionFont)
                 .fillWidth(HorizontalAlignment::leading)
                 .contentShape()})
            .foreground(S::secondaryText)
            .accessibilityValue(showingHelp_ ? "Expanded" : "Collapsed"));
    // Opening the guide makes the column taller; the next measurement reports it and
    // scrollHeight() follows, up to the limit.
    if (showingHelp_) {
        const std::array<std::array<std::string, 3>, 3> help{{
            {"moon.zzz", "Give your screens a rest",
             "Blackout covers a screen while keeping your " + words.machine +
                 " awake. Use its switch, or hide all screens at once."},
            {"keyboard", "Bring everything back",
             "Press " + words.restoreKeys() + ". If another app uses it, the backup is " +
                 words.backupKeys() + ". Mouse movement won’t reveal your screens."},
            {"display", "What to expect",
             "Blackout hides content; it doesn’t lock your " + words.machine +
                 ". Backlight dimming depends on your display. Sleep and locking still follow " +
                 words.systemRules + "."},
        }};
        std::vector<Element> rows;
        rows.reserve(help.size());
        // Each entry unpacks as symbol, title and text, in that order. Inside the loop, body is
        // the entry's text and hides the method of that name.
        for (const auto& [name, title, body] : help) {
            rows.push_back(hstack(
                VerticalAlignment::top, 8,
                {symbol(name).font(S::smallSymbolFont).frame(Frame().withWidth(18)).accessibilityHidden(),
                 vstack(HorizontalAlignment::leading, 3,
                        {text(title).font(S::captionStrongFont), caption(body)})}));
        }
        items.push_back(card(S::plainCard(), vstack(HorizontalAlignment::leading, 10, std::move(rows))));
    }
    return vstack(HorizontalAlignment::leading, 12, std::move(items));
}

} // namespace lumerest
