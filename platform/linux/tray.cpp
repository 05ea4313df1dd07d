/*
 * Shows the program's icon in the notification area with a menu, and passes clicks on to the
 * callbacks in the TrayIconSpec. GtkTray makes a GtkTrayIcon once a display exists; its
 * constructor draws the icon, builds the menu and connects the signals. The setters find a menu
 * item by its id and change its label or widget in place. The static handlers get their object
 * back from the signal's data pointer, so the icon must be disconnected before that object goes
 * away.
 */
#include "platform/tray.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <map>

namespace quenda::platform {
namespace {

// The program's mark drawn in code: a red recording dot on a dark round plate.
GdkPixbuf* make_icon_pixbuf(int size) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Pixel centres are whole numbers, so the middle of 48 pixels is 23.5. The dot's radius is then
  // 10.56 and the plate's 23.04; a corner pixel, about 33.2 away, stays transparent.
  const double centre = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double distance = std::hypot(x - centre, y - centre);
      // Rows are stepped by the stride because a pixbuf may pad them beyond four bytes per pixel.
      guchar* p = pixels + y * stride + x * 4;
      bool dot = distance <= size * 0.22;
      bool plate = distance <= size * 0.48;
      p[0] = dot ? 0xE8 : 0x20;
      p[1] = dot ? 0x3A : 0x24;
      p[2] = dot ? 0x3A : 0x30;
      p[3] = plate ? 0xFF : 0x00;
    }
  }
  return pixbuf;
}

GdkModifierType gdk_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kHotkeyCtrl) mask |= GDK_CONTROL_MASK;
  if (modifiers & kHotkeyShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & kHotkeyAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & kHotkeySuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

// GtkStatusIcon embeds in any XEmbed notification area (AppIndicator has neither a left click
// nor a tooltip). The icon owns its menu and its items.
class GtkTrayIcon final : public TrayIcon {
 public:
  explicit GtkTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {
    GdkPixbuf* pixbuf = make_icon_pixbuf(48);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_name(icon_, spec_.id.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    build_menu();
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    // Connected without this object, since the handler needs only the icon it is called with; the
    // destructor's disconnect by data therefore does not cover it.
    g_signal_connect(icon_, "size-changed", G_CALLBACK(on_size_changed), nullptr);
  }

  ~GtkTrayIcon() override {
    // Disconnected first, so no click reaches an object that is being torn down. Destroying the
    // menu also destroys its items while items_ still exists, so their activate handlers are never
    // left with a dangling Item.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    g_object_unref(icon_);
  }

  bool embedded() override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gtk_status_icon_is_embedded(icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void set_tooltip(const std::string& text) override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  Result<void> set_item_text(const std::string& id, const std::string& text) override {
    auto* item = find(id);
    if (!item) return Error("no tray item " + id);
    gtk_label_set_text(GTK_LABEL(item->label), text.c_str());
    return {};
  }

  Result<void> set_item_enabled(const std::string& id, bool enabled) override {
    auto* item = find(id);
    if (!item) return Error("no tray item " + id);
    gtk_widget_set_sensitive(item->widget, enabled);
    return {};
  }

  Result<void> set_item_accelerator(const std::string& id,
                                    const std::optional<Hotkey>& hotkey) override {
    auto* item = find(id);
    if (!item) return Error("no tray item " + id);
    // This sets only the shortcut text drawn beside the item; it does not make the key combination
    // work. Key 0 with no modifiers removes the text.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(item->label), hotkey ? hotkey->keysym : 0,
                              hotkey ? gdk_modifiers(hotkey->modifiers) : GdkModifierType(0));
    return {};
  }

 private:
  // The address of an Item is the data of its widget's activate signal. std::map keeps its
  // elements in place as others are added, so that pointer stays valid; a container that moves its
  // elements would break it.
  struct Item {
    GtkWidget* widget = nullptr;
    GtkWidget* label = nullptr;
    std::string id;
    GtkTrayIcon* owner = nullptr;
  };

  Item* find(const std::string& id) {
    auto found = items_.find(id);
    return found == items_.end() ? nullptr : &found->second;
  }

  void build_menu() {
    menu_ = gtk_menu_new();
    // A new menu has only a floating reference. Sinking it makes this object an owner, which the
    // destructor's unref gives back.
    g_object_ref_sink(menu_);
    for (const auto& entry : spec_.menu) {
      // An entry without an id becomes a separator, which the setters cannot reach.
      if (entry.id.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
        continue;
      }
      // Ids must be unique within a menu: a second entry with the same id would take over this
      // Item, and the setters would then reach only the later widget.
      Item& item = items_[entry.id];
      item.id = entry.id;
      item.owner = this;
      item.widget = gtk_menu_item_new();
      item.label = gtk_accel_label_new(entry.text.c_str());
      gtk_label_set_xalign(GTK_LABEL(item.label), 0.0f);
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(item.label), item.widget);
      gtk_container_add(GTK_CONTAINER(item.widget), item.label);
      g_signal_connect(item.widget, "activate", G_CALLBACK(on_activate), &item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item.widget);
    }
    gtk_widget_show_all(menu_);
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->owner->spec_.on_menu) item->owner->spec_.on_menu(item->id);
  }

  void report(TrayIconEvent event) {
    if (spec_.on_icon) spec_.on_icon(event);
  }

  // GTK sends both ordinary presses before the double one, so a double click is reported as press,
  // release, press, double click, release. Returning FALSE lets GTK go on handling the event.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
      self->report(TrayIconEvent::left_double_click);
    } else if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
      self->report(TrayIconEvent::left_press);
    }
    return FALSE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    if (event->button == 1) self->report(TrayIconEvent::left_release);
    // The middle button is reported once, on its release; its press is ignored.
    if (event->button == 2) self->report(TrayIconEvent::middle_click);
    return FALSE;
  }

  // GTK draws a picture at the stock icon size nearest to the notification area's slot, which
  // can be larger than the slot (16 for 14 pixels, 48 for 44) and is then cut off: drawn at the
  // slot's own size, the mark fits whole.
  static gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer) {
    // FALSE leaves the scaling to GTK, while TRUE below tells it that the picture already fits.
    if (size <= 0) return FALSE;
    GdkPixbuf* pixbuf = make_icon_pixbuf(size);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    return TRUE;
  }

  static void on_popup(GtkStatusIcon*, guint, guint32, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    // Reported before the menu opens, so the callback can still bring the items up to date.
    self->report(TrayIconEvent::right_click);
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
  }

  TrayIconSpec spec_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, Item> items_;
};

class GtkTray final : public Tray {
 public:
  Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override {
    // Checked before any widget is made, so a missing display comes back as an Error.
    if (!gdk_display_get_default()) return Error("no display for the tray icon");
    return std::unique_ptr<TrayIcon>(new GtkTrayIcon(std::move(spec)));
  }
};

}  // namespace

Tray& real_tray() {
  static GtkTray tray;
  return tray;
}

}  // namespace quenda::platform
