// Another program's window on the desktop, to take the focus from the program under test.
imports.gi.versions.Gtk = '3.0';
const {Gtk} = imports.gi;
Gtk.init(null);
const window = new Gtk.Window({title: ARGV[0] || 'Peer window'});
window.set_default_size(420, 360);
window.connect('destroy', () => Gtk.main_quit());
window.show_all();
Gtk.main();
