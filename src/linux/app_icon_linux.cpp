/*
 * Decodes the program's icon images into pixbufs for GTK windows and keeps the PNG bytes of the
 * default size. Loading is all or nothing: the kept PNG doubles as the mark of success and is set
 * last, so an icon that failed halfway may hold some images but never hands them to a window. The
 * object owns its list of pixbufs, and moving it hands the list over.
 */
#include "linux/app_icon_linux.hpp"

#include <utility>

namespace vensilor::platform::linux_desktop {
namespace {

// The image decoded, or null with the reason.
GdkPixbuf* decode(config::IconImage const& image, std::string& failure)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf, so a reference of our own must be taken before the loader is
        // released below.
        if (pixbuf && gdk_pixbuf_get_width(pixbuf) == image.size && gdk_pixbuf_get_height(pixbuf) == image.size)
            g_object_ref(pixbuf);
        else {
            pixbuf = nullptr;
            failure = "the " + std::to_string(image.size) + " px image has another size";
        }
    } else {
        // The message is copied before g_clear_error frees it.
        failure = error ? error->message : "the image does not decode";
        g_clear_error(&error);
        (void)gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

} // namespace

AppIcon AppIcon::load(std::span<config::IconImage const> images)
{
    AppIcon icon;
    if (images.empty()) {
        icon.m_failure = "the executable carries no icon";
        return icon;
    }
    std::optional<std::vector<unsigned char>> default_png;
    for (auto const& image : images) {
        GdkPixbuf* pixbuf = decode(image, icon.m_failure);
        if (!pixbuf)
            return icon;
        // The list takes over the reference from decode, and the destructor gives it up, also
        // after a failed load.
        icon.m_images = g_list_append(icon.m_images, pixbuf);
        if (image.size == config::default_icon_size)
            default_png.emplace(image.png.begin(), image.png.end());
    }
    if (!default_png) {
        icon.m_failure = "the executable carries no " + std::to_string(config::default_icon_size) + " px icon";
        return icon;
    }
    icon.m_default_png = std::move(default_png);
    return icon;
}

AppIcon::~AppIcon() { g_list_free_full(m_images, g_object_unref); }

AppIcon::AppIcon(AppIcon&& other) noexcept
    : m_images(std::exchange(other.m_images, nullptr))
    , m_default_png(std::move(other.m_default_png))
    , m_failure(std::move(other.m_failure))
{
    // A moved-from optional still holds a value, so without the reset the old object would report
    // itself loaded with no images.
    other.m_default_png.reset();
}

void AppIcon::apply(GtkWindow* window) const
{
    if (loaded())
        gtk_window_set_icon_list(window, m_images);
}

} // namespace vensilor::platform::linux_desktop
