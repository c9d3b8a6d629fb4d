// GNOME Shell 43 and 44 load extensions as scripts with imports.*.
const Main = imports.ui.main;

//@CORE@

const LumerestShell = lumerestCore(imports.gi, Main);

/* exported init */
function init() {
    return new LumerestShell();
}
