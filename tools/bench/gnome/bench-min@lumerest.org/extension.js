// The benchmark's yardstick: Ctrl+Alt+Super+M puts one black actor per monitor on the stage (or
// takes them off), with nothing else. It is also the benchmark's frame clock: after each paint it
// notes the first frame in which every monitor is covered, by its own actors or by Lumerest's
// (actors named lumerest-cover-*), on CLOCK_MONOTONIC in microseconds.
const {Gio, GLib, Meta, Shell, St} = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.lumerest.BenchMin">
  <method name="Reset"/>
  <method name="FirstCoveredFrame"><arg type="x" direction="out"/></method>
</interface></node>`;

class BenchMin {
    enable() {
        this._covers = [];
        this._first = 0;
        this._action = global.display.grab_accelerator('<Control><Alt><Super>m', Meta.KeyBindingFlags.NONE);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(this._action), Shell.ActionMode.ALL);
        this._keyId = global.display.connect('accelerator-activated', (display, action) => {
            if (action === this._action)
                this._toggle();
        });
        this._paintId = global.stage.connect('after-paint', () => this._painted());
        this._dbus = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._dbus.export(Gio.DBus.session, '/org/lumerest/BenchMin');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.lumerest.BenchMin',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
        global.stage.disconnect(this._paintId);
        global.display.disconnect(this._keyId);
        global.display.ungrab_accelerator(this._action);
        this._covers.forEach(c => c.destroy());
        this._covers = [];
    }

    _toggle() {
        if (this._covers.length > 0) {
            this._covers.forEach(c => c.destroy());
            this._covers = [];
            return;
        }
        for (const m of Main.layoutManager.monitors) {
            const cover = new St.Widget({style: 'background-color: black;', reactive: true,
                x: m.x, y: m.y, width: m.width, height: m.height, name: 'bench-min-cover'});
            global.stage.add_child(cover);
            this._covers.push(cover);
        }
    }

    _painted() {
        if (this._first !== 0)
            return;
        const covers = global.stage.get_children().filter(
            a => a.visible && (a.name === 'bench-min-cover' || (a.name || '').startsWith('lumerest-cover-')));
        const covered = Main.layoutManager.monitors.every(m => covers.some(
            c => c.x <= m.x && c.y <= m.y && c.x + c.width >= m.x + m.width && c.y + c.height >= m.y + m.height));
        if (covered)
            this._first = GLib.get_monotonic_time();
    }

    Reset() {
        this._first = 0;
    }

    FirstCoveredFrame() {
        return this._first;
    }
}

/* exported init */
function init() {
    return new BenchMin();
}
