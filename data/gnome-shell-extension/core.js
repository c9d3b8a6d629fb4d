// The covers and keys of Lumerest inside GNOME Shell, driven by the Lumerest process over the
// session bus. Shared by both extension forms: `lumerestCore(gi, Main)` returns the class they
// enable and disable; it uses nothing but what it is handed.
function lumerestCore(gi, Main) {
    const {Gio, GLib, Meta, Shell, St, Clutter} = gi;

    const BUS_NAME = 'org.lumerest.Shell';
    const OBJECT_PATH = '/org/lumerest/Shell';
    const ERROR = 'org.lumerest.Shell1.Error';
    const VERSION = 1;
    // A reply waits for the covers' first frame at most this long (a stage that paints nothing
    // while every monitor is off must not hang the caller).
    const FIRST_FRAME_LIMIT_MS = 1000;
    // Our modifier bits, as the caller sends them.
    const MODIFIERS = [[1, Clutter.ModifierType.SHIFT_MASK], [2, Clutter.ModifierType.CONTROL_MASK],
        [4, Clutter.ModifierType.MOD1_MASK], [8, Clutter.ModifierType.MOD4_MASK]];

    // The bus interface, written in by the build from org.lumerest.Shell1.xml.
    const INTERFACE = '@INTERFACE@';

    // Super arrives as MOD4 in key events; SUPER_MASK is set only sometimes beside it.
    function modifiersOf(state) {
        let bits = 0;
        for (const [bit, mask] of MODIFIERS) {
            if (state & mask)
                bits |= bit;
        }
        if (state & Clutter.ModifierType.SUPER_MASK)
            bits |= 8;
        return bits;
    }

    function disableUnredirect() {
        if (Meta.disable_unredirect_for_display)
            Meta.disable_unredirect_for_display(global.display);
        else
            global.compositor.disable_unredirect();
    }

    function enableUnredirect() {
        if (Meta.enable_unredirect_for_display)
            Meta.enable_unredirect_for_display(global.display);
        else
            global.compositor.enable_unredirect();
    }

    function monitorManager() {
        return global.backend.get_monitor_manager();
    }

    return class LumerestShell {
        enable() {
            this._owner = null;
            this._ownerWatch = 0;
            this._connectors = [];
            this._covers = [];
            this._grab = null;
            this._cursorHidden = false;
            this._keys = new Map();
            // Numbers for keys only a modal blackout hears, far above mutter's action numbers.
            this._nextModalAction = 0x40000000;
            this._down = new Set();
            this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
            this._dbus.export(Gio.DBus.session, OBJECT_PATH);
            this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
                Gio.BusNameOwnerFlags.NONE, null, null);
            this._signals = [
                [global.display, global.display.connect('accelerator-activated', (display, action) => {
                    if (this._keys.get(action)?.bound)
                        this._keyHeard(action);
                })],
                [Main.layoutManager, Main.layoutManager.connect('monitors-changed',
                    () => this._rebuild())],
                [Main.sessionMode, Main.sessionMode.connect('updated', () => {
                    if (Main.sessionMode.isLocked)
                        this._end('locked');
                })],
            ];
            // Null unless a display manager runs.
            if (Main.screenShield) {
                this._signals.push([Main.screenShield, Main.screenShield.connect('active-changed', () => {
                    if (Main.screenShield.active)
                        this._end('locked');
                })]);
            }
        }

        disable() {
            // Left out of the lock screen's session mode, the extension is disabled at every lock.
            const reason = Main.sessionMode.isLocked ? 'locked' : 'disabled';
            this._end(reason);
            this._dbus.emit_signal('Leaving', GLib.Variant.new('(s)', [reason]));
            this._ungrabAll();
            for (const [object, id] of this._signals)
                object.disconnect(id);
            this._signals = [];
            this._forgetOwner();
            this._dbus.flush();
            this._dbus.unexport();
            this._dbus = null;
            Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }

        get Version() {
            return VERSION;
        }

        // ---- the bus methods: only the process that asked first may drive us ----

        CoverAsync([connectors, takeInput], invocation) {
            if (!this._admit(invocation))
                return;
            if (Main.sessionMode.isLocked || Main.screenShield?.active) {
                invocation.return_dbus_error(`${ERROR}.Locked`, 'The session is locked.');
                return;
            }
            const manager = monitorManager();
            const unknown = connectors.filter(c => manager.get_monitor_for_connector(c) < 0);
            if (unknown.length > 0) {
                invocation.return_dbus_error(`${ERROR}.UnknownMonitor`,
                    `No monitor on ${unknown.join(', ')}.`);
                return;
            }
            this._connectors = connectors;
            this._takeInput = takeInput;
            this._rebuild();
            this._afterFirstFrame(() => invocation.return_value(null));
        }

        UncoverAsync(params, invocation) {
            if (!this._admit(invocation))
                return;
            this._end(null);
            invocation.return_value(null);
        }

        GrabKeyAsync([accelerator, keycode, modifiers], invocation) {
            if (!this._admit(invocation))
                return;
            let action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
            const bound = action !== Meta.KeyBindingAction.NONE;
            if (bound) {
                Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action),
                    Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW | Shell.ActionMode.POPUP);
            } else {
                // The shell keeps the combination; a modal blackout still hears it.
                action = this._nextModalAction++;
            }
            this._keys.set(action, {keycode, modifiers, bound});
            invocation.return_value(GLib.Variant.new('(ub)', [action, bound]));
        }

        UngrabKeyAsync([action], invocation) {
            if (!this._admit(invocation))
                return;
            const key = this._keys.get(action);
            if (key && this._keys.delete(action) && key.bound)
                global.display.ungrab_accelerator(action);
            invocation.return_value(null);
        }

        _admit(invocation) {
            const sender = invocation.get_sender();
            if (this._owner === null) {
                this._owner = sender;
                this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                    Gio.BusNameWatcherFlags.NONE, null, () => this._ownerGone());
                return true;
            }
            if (sender === this._owner)
                return true;
            invocation.return_dbus_error(`${ERROR}.NotOwner`,
                `Lumerest’s shell extension is driven by ${this._owner}.`);
            return false;
        }

        _forgetOwner() {
            if (this._ownerWatch)
                Gio.bus_unwatch_name(this._ownerWatch);
            this._ownerWatch = 0;
            this._owner = null;
        }

        // The process that drove us went away: nothing it asked for stays.
        _ownerGone() {
            this._end(null);
            this._ungrabAll();
            this._forgetOwner();
        }

        // ---- covers ----

        _rebuild() {
            this._removeCovers();
            const manager = monitorManager();
            for (const connector of this._connectors) {
                const index = manager.get_monitor_for_connector(connector);
                const monitor = Main.layoutManager.monitors[index];
                if (index < 0 || !monitor)
                    continue;
                const cover = new St.Widget({
                    name: `lumerest-cover-${connector}`,
                    style: 'background-color: black;',
                    reactive: true,
                    can_focus: true,
                    x: monitor.x, y: monitor.y, width: monitor.width, height: monitor.height,
                });
                // Clicks and scrolls stop at the cover; the pointer hides while over it.
                for (const name of ['button-press-event', 'button-release-event', 'scroll-event', 'touch-event'])
                    cover.connect(name, () => Clutter.EVENT_STOP);
                cover.connect('enter-event', () => this._setCursorHidden(true));
                cover.connect('leave-event', () => this._setCursorHidden(this._pointerOnCover()));
                cover.connect('key-press-event', (actor, event) => this._modalKey(event, true));
                cover.connect('key-release-event', (actor, event) => this._modalKey(event, false));
                // Above uiGroup, so nothing the shell raises there (OSDs, screenshot UI) draws over it.
                global.stage.add_child(cover);
                this._covers.push(cover);
            }
            if (this._covers.length === 0) {
                this._connectors = [];
                this._setCursorHidden(false);
                return;
            }
            disableUnredirect();
            this._unredirected = true;
            this._setCursorHidden(this._pointerOnCover());
            if (this._takeInput)
                this._takeKeyboard();
        }

        _removeCovers() {
            this._dropKeyboard();
            for (const cover of this._covers)
                cover.destroy();
            this._covers = [];
            if (this._unredirected)
                enableUnredirect();
            this._unredirected = false;
        }

        // Ends the blackout; `reason` (when given) is sent to Lumerest, which did not ask.
        _end(reason) {
            const hadCovers = this._covers.length > 0;
            this._connectors = [];
            this._takeInput = false;
            this._removeCovers();
            this._setCursorHidden(false);
            if (reason && hadCovers && this._dbus)
                this._dbus.emit_signal('CoversEnded', GLib.Variant.new('(s)', [reason]));
        }

        _pointerOnCover() {
            const [x, y] = global.get_pointer();
            return this._covers.some(c => x >= c.x && y >= c.y && x < c.x + c.width && y < c.y + c.height);
        }

        // The NONE cursor would abort GNOME Shell 43; BLANK is the invisible pointer.
        _setCursorHidden(hidden) {
            if (hidden === this._cursorHidden)
                return;
            this._cursorHidden = hidden;
            global.display.set_cursor(hidden ? Meta.Cursor.BLANK : Meta.Cursor.DEFAULT);
        }

        _afterFirstFrame(reply) {
            let done = false;
            let timeout = 0;
            let painted = 0;
            const finish = () => {
                if (done)
                    return GLib.SOURCE_REMOVE;
                done = true;
                global.stage.disconnect(painted);
                if (timeout)
                    GLib.source_remove(timeout);
                reply();
                return GLib.SOURCE_REMOVE;
            };
            painted = global.stage.connect('after-paint', () => {
                // Replying from inside the paint is fine, but not removing a source in it.
                GLib.idle_add(GLib.PRIORITY_HIGH, finish);
            });
            timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, FIRST_FRAME_LIMIT_MS, () => {
                timeout = 0;
                return finish();
            });
            global.stage.queue_redraw();
        }

        // ---- keys ----

        // A full blackout holds the keyboard modally: no shell binding, no Overview, no window
        // hears a key, and the cover matches our keys itself.
        _takeKeyboard() {
            if (this._grab)
                return;
            const grab = Main.pushModal(this._covers[0], {actionMode: Shell.ActionMode.NONE});
            if (grab && grab.get_seat_state && (grab.get_seat_state() & Clutter.GrabState.KEYBOARD) === 0) {
                // Another grab holds the keyboard; the shell bindings still reach us.
                Main.popModal(grab);
                return;
            }
            this._grab = grab;
            this._covers[0].grab_key_focus();
        }

        _dropKeyboard() {
            if (!this._grab)
                return;
            Main.popModal(this._grab);
            this._grab = null;
            this._down.clear();
        }

        _modalKey(event, pressed) {
            const keycode = event.get_key_code();
            if (!pressed) {
                this._down.delete(keycode);
                return Clutter.EVENT_STOP;
            }
            // One press is one event: the repeats of a held key are dropped.
            if (this._down.has(keycode))
                return Clutter.EVENT_STOP;
            this._down.add(keycode);
            const modifiers = modifiersOf(event.get_state());
            for (const [action, key] of this._keys) {
                if (key.keycode === keycode && key.modifiers === modifiers) {
                    this._keyHeard(action);
                    break;
                }
            }
            return Clutter.EVENT_STOP;
        }

        _ungrabAll() {
            for (const [action, key] of this._keys) {
                if (key.bound)
                    global.display.ungrab_accelerator(action);
            }
            this._keys.clear();
        }

        _keyHeard(action) {
            if (this._keys.has(action) && this._dbus)
                this._dbus.emit_signal('KeyPressed', GLib.Variant.new('(u)', [action]));
        }
    };
}
