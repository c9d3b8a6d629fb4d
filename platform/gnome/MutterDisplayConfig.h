#pragma once

#include "platform/Geometry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::gnome {

// One monitor as mutter lays it out.
struct MutterMonitor {
    // The kernel's DRM connector name ("eDP-1", "HDMI-A-1"; "Meta-0" for a virtual one).
    std::string connector;
    // The name mutter shows for it (from the EDID).
    std::string displayName;
    bool builtIn = false;
    bool primary = false;
    // In the layout's logical coordinates.
    platform::Rect frame;

    friend bool operator==(const MutterMonitor&, const MutterMonitor&) = default;
};

// The monitors of org.gnome.Mutter.DisplayConfig.GetCurrentState, the primary first and the
// rest in mutter's order; a mirrored logical monitor counts once, by its first connector. Empty
// for a reply of another shape.
[[nodiscard]] std::optional<std::vector<MutterMonitor>> parseCurrentState(const QDBusMessage& reply);

// The layout as mutter has it, read again whenever it says the monitors changed. Main thread only.
class MutterDisplayConfig final : public QObject {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.gnome.Mutter.DisplayConfig");
    static inline const QString objectPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
    static inline const QString interface = QStringLiteral("org.gnome.Mutter.DisplayConfig");

    explicit MutterDisplayConfig(QDBusConnection bus,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(3));
    MutterDisplayConfig(const MutterDisplayConfig&) = delete;
    MutterDisplayConfig& operator=(const MutterDisplayConfig&) = delete;
    ~MutterDisplayConfig() override;

    // Reads the layout again; on failure keeps the last one and returns the problem.
    [[nodiscard]] std::optional<std::string> refresh();
    [[nodiscard]] const std::vector<MutterMonitor>& monitors() const { return monitors_; }
    // Runs after the monitors were read again on mutter's word that they changed.
    void setChangeObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private Q_SLOTS:
    void monitorsChanged();

private:
    QDBusConnection bus_;
    std::chrono::milliseconds timeout_;
    std::vector<MutterMonitor> monitors_;
    std::function<void()> observer_;
};

} // namespace lumerest::gnome
