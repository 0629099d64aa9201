// A program that the desktop starts for an address or a file (a browser, a file's default
// program), already running when the program under test launches it: each later start hands
// over to the first, which presents its window with the token that the start was given, as a
// browser does. Each hand-over appends a JSON line to the record file: the token it took (empty
// when none), the place it took it from, what each place held, and what it was to open.
// A start takes its token from DESKTOP_STARTUP_ID, as GTK and Chromium do; when the file after
// --token-from names another variable (XDG_ACTIVATION_TOKEN, as Firefox on Wayland reads), from
// that one alone. The file is read at each start, so the test can change it between launches.
// With --file-manager it is the session's file manager instead, without a window: each
// ShowItems call is a line, its startup id as the token.
// Usage: gjs launch_target.js [--token-from PLACE_FILE] APPLICATION_ID TITLE RECORD_FILE [URI...]
//        gjs launch_target.js --file-manager RECORD_FILE
imports.gi.versions.Gtk = '3.0';
const {Gio, GLib, GObject} = imports.gi;

function append(record, line) {
    const stream = Gio.File.new_for_path(record).append_to(Gio.FileCreateFlags.NONE, null);
    stream.write_all(JSON.stringify(line) + '\n', null);
    stream.close(null);
}

if (ARGV[0] === '--file-manager') {
    const record = ARGV[1];
    const service = Gio.DBusExportedObject.wrapJSObject(`<node>
        <interface name="org.freedesktop.FileManager1">
          <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
        </interface></node>`, {
        ShowItems(uris, startupId) { append(record, {token: startupId, opened: uris}); },
    });
    Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1', Gio.BusNameOwnerFlags.NONE,
        connection => service.export(connection, '/org/freedesktop/FileManager1'), null, null);
    new GLib.MainLoop(null, false).run();
    imports.system.exit(0);
}

const args = [...ARGV];
let place = 'DESKTOP_STARTUP_ID';
if (args[0] === '--token-from') {
    const [, named] = GLib.file_get_contents(args[1]);
    place = new TextDecoder().decode(named).trim() || place;
    args.splice(0, 2);
}
const [id, title, record, ...uris] = args;

// What this start was handed in each place. Neither is left for GTK, which would take
// DESKTOP_STARTUP_ID for itself: the token goes to the first instance as the place gives it.
const places = {};
for (const name of ['XDG_ACTIVATION_TOKEN', 'DESKTOP_STARTUP_ID']) {
    places[name] = GLib.getenv(name) ?? '';
    GLib.unsetenv(name);
}
const {Gtk} = imports.gi;

const launchKey = 'vensilor-launch';

const Target = GObject.registerClass(class Target extends Gtk.Application {
    vfunc_add_platform_data(builder) {
        super.vfunc_add_platform_data(builder);
        const launch = {...places, place, token: places[place] ?? ''};
        builder.add_value(new GLib.Variant('{sv}', [launchKey, new GLib.Variant('a{ss}', launch)]));
    }
    vfunc_before_emit(platformData) {
        const data = platformData.deepUnpack();
        this.launch = data[launchKey]?.deepUnpack() ?? {place, token: ''};
        // GTK presents the window with the startup id it finds here: the token from its place.
        delete data['desktop-startup-id'];
        delete data['activation-token'];
        if (this.launch.token)
            data['desktop-startup-id'] = new GLib.Variant('s', this.launch.token);
        super.vfunc_before_emit(new GLib.Variant('a{sv}', data));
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
    const {token, place: from, ...handed} = app.launch;
    append(record, {token, from, handed, opened: files.map(f => f.get_uri())});
});
app.run([GLib.get_prgname() ?? 'launch-target', ...uris]);
