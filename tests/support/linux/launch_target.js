// A program that the desktop starts for an address or a file (a browser, a file's default
// program), already running when the program under test launches it: each later start hands
// over to the first, which presents its window with the startup id or activation token that the
// start was given, as a browser does. Each hand-over appends a JSON line to the record file: the
// token it carried (empty when none) and what it was to open.
// With --file-manager it is the session's file manager instead, without a window: each
// ShowItems call is a line, its startup id as the token.
// Usage: gjs launch_target.js APPLICATION_ID TITLE RECORD_FILE [URI...]
//        gjs launch_target.js --file-manager RECORD_FILE
imports.gi.versions.Gtk = '3.0';
const {Gio, GLib, GObject, Gtk} = imports.gi;

function append(record, token, opened) {
    const stream = Gio.File.new_for_path(record).append_to(Gio.FileCreateFlags.NONE, null);
    stream.write_all(JSON.stringify({token, opened}) + '\n', null);
    stream.close(null);
}

if (ARGV[0] === '--file-manager') {
    const record = ARGV[1];
    const service = Gio.DBusExportedObject.wrapJSObject(`<node>
        <interface name="org.freedesktop.FileManager1">
          <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
        </interface></node>`, {ShowItems(uris, startupId) { append(record, startupId, uris); }});
    Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1', Gio.BusNameOwnerFlags.NONE,
        connection => service.export(connection, '/org/freedesktop/FileManager1'), null, null);
    new GLib.MainLoop(null, false).run();
    imports.system.exit(0);
}

const [id, title, record, ...uris] = ARGV;

const Target = GObject.registerClass(class Target extends Gtk.Application {
    vfunc_before_emit(platformData) {
        const data = platformData.deepUnpack();
        const token = data['activation-token'] ?? data['desktop-startup-id'];
        this.handed = token ? token.deepUnpack() : '';
        // GTK keeps the token here for the window's next present.
        super.vfunc_before_emit(platformData);
    }
});

const app = new Target({application_id: id, flags: Gio.ApplicationFlags.HANDLES_OPEN});
let window = null;

app.connect('activate', () => {
    if (!window) {
        window = new Gtk.ApplicationWindow({application: app, title});
        window.set_default_size(420, 360);
        window.show_all();
    }
    window.present();
});
app.connect('open', (_app, files) => {
    app.activate();
    append(record, app.handed ?? '', files.map(f => f.get_uri()));
});
app.run([GLib.get_prgname() ?? 'launch-target', ...uris]);
