// The main window's menu bar, built from the model the app hands over under
// desktop::kMenuBar. Custom items go to the menu-event handler; standard
// items act on the web view (editing) or on the window.
//
// Accelerators live in an accel group of the window. The window's key
// handler offers every key to the page first and activates accelerators only
// with the keys the page left alone (window.cpp), so a shell in a terminal
// tab keeps its Ctrl keys.
#include "framework/gtk/menubar.h"

#include <fmt/format.h>

#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

using desktop::MenuItem;
using desktop::StandardItem;

// Everything on_activate needs for one menu item. build_item allocates it and the signal's destroy
// notify deletes it, so it lives as long as the connection. The view is held weakly, so that a
// menu item does not keep its View alive; the item is a copy and does not depend on the model
// staying unchanged.
struct ItemCtx {
  GtkHost::Impl* impl;
  std::weak_ptr<View> view;
  MenuItem item;
};

// The current state is read from the GdkWindow, which exists only once the window is realized;
// before that the state counts as off and the call asks for it to be set. Every flag but
// FULLSCREEN is handled as maximize.
void toggle_window_state(GtkWindow* win, GdkWindowState flag) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  bool on = gw && (gdk_window_get_state(gw) & flag) != 0;
  if (flag == GDK_WINDOW_STATE_FULLSCREEN) {
    if (on) gtk_window_unfullscreen(win);
    else gtk_window_fullscreen(win);
  } else {
    if (on) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
  }
}

void show_about(GtkWindow* parent) {
  GtkWidget* d = gtk_about_dialog_new();
  std::string name = app_info().product_name, version = app_info().version;
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(d), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(d), version.c_str());
  if (GdkPixbuf* icon = gtk_window_get_icon(parent)) gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(d), icon);
  gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  // The dialog is shown without a nested main loop, so this function returns at once and the first
  // response, closing included, destroys the dialog.
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

void run_standard(View& v, StandardItem which) {
  if (!v.window) return;
  GtkWindow* win = GTK_WINDOW(v.window);
  auto edit = [&v](const char* command) {
    if (v.webview) webkit_web_view_execute_editing_command(v.webview, command);
  };
  switch (which) {
    case StandardItem::About: show_about(win); break;
    case StandardItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::Minimize: gtk_window_iconify(win); break;
    case StandardItem::Maximize: toggle_window_state(win, GDK_WINDOW_STATE_MAXIMIZED); break;
    case StandardItem::Fullscreen: toggle_window_state(win, GDK_WINDOW_STATE_FULLSCREEN); break;
  }
}

// Runs for a click and for the item's accelerator alike, since both emit "activate". A standard
// item ends here even when its view has gone; only other kinds reach the app's handler, which
// tells them apart by id.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<ItemCtx*>(data);
  if (c->item.kind == MenuItem::Kind::Standard) {
    if (auto v = c->view.lock()) run_standard(*v, c->item.standard);
    return;
  }
  App* app = c->impl->app;
  if (!app) return;
  if (const auto& h = app->menu_event_handler()) {
    std::string id = c->item.id;
    // GTK's C code calls this function, and a C++ exception must not unwind through it.
    catch_panic([&] { h(*app, id); });
  }
}

// Returns a floating widget that the caller must put in a container or drop. The accelerator is
// converted before the widget is made, so the error path has nothing to free.
Result<GtkWidget*> build_item(GtkHost::Impl* impl, const std::shared_ptr<View>& v, GtkAccelGroup* accels,
                              const MenuItem& item) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  std::string text = item.text;
  if (item.kind == MenuItem::Kind::Standard && text.empty())
    text = standard_text(item.standard, app_info().product_name);
  std::optional<GdkAccel> accel;
  if (item.accelerator) {
    auto a = to_gdk(*item.accelerator);
    if (!a) return err(fmt::format("menu item `{}`: {}", text, a.error()));
    accel = *a;
  }
  // Plain labels: the texts carry no mnemonics, and Alt+letter stays with the page.
  GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(w, item.enabled);
  if (accel) gtk_widget_add_accelerator(w, "activate", accels, accel->keyval, accel->mods, GTK_ACCEL_VISIBLE);
  g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new ItemCtx{impl, v, item},
                        [](gpointer p, GClosure*) { delete static_cast<ItemCtx*>(p); }, G_CONNECT_DEFAULT);
  return w;
}

// For widgets that no container has taken yet: sinking turns the floating reference into an owned
// one, and releasing that ends the widget.
void drop_floating(GtkWidget* w) {
  g_object_ref_sink(w);
  g_object_unref(w);
}

// Nothing is shown unless every item could be built.
Result<GtkWidget*> build_bar(GtkHost::Impl* impl, const std::shared_ptr<View>& v, const desktop::MenuBar& model) {
  GtkAccelGroup* accels = gtk_accel_group_new();
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : model.menus) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto& item : sub.items) {
      auto w = build_item(impl, v, accels, item);
      // The current menu is not attached to the bar yet, so it is dropped separately; menus
      // finished in earlier rounds go with the bar.
      if (!w) {
        drop_floating(menu);
        drop_floating(bar);
        g_object_unref(accels);
        return err(w.error());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), *w);
    }
    GtkWidget* top = gtk_menu_item_new_with_label(sub.text.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // Done last, so a failed build leaves no accelerators on the window. The window takes its own
  // reference, which is why ours is released next.
  gtk_window_add_accel_group(GTK_WINDOW(v->window), accels);
  g_object_unref(accels);
  return bar;
}

}  // namespace

Result<GdkAccel> to_gdk(const desktop::Accelerator& a) {
  if (a.key.empty()) return err("an accelerator without a key");
  guint keyval = gdk_keyval_from_name(a.key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return err(fmt::format("unknown key `{}`", a.key));
  GdkAccel out;
  // Letter case carries no meaning here: "K" and "k" give the same keyval, and Shift counts only
  // through a.shift.
  out.keyval = gdk_keyval_to_lower(keyval);
  int mods = 0;
  if (a.ctrl) mods |= GDK_CONTROL_MASK;
  if (a.shift) mods |= GDK_SHIFT_MASK;
  if (a.alt) mods |= GDK_MOD1_MASK;
  out.mods = GdkModifierType(mods);
  // Refuses keys that cannot stand as a shortcut, such as a bare Control_L.
  if (!gtk_accelerator_valid(out.keyval, out.mods)) return err(fmt::format("`{}` cannot be an accelerator", a.key));
  return out;
}

// Returns true when something took the key. On a US layout Ctrl+Shift+comma arrives as "less";
// translated again without Shift it gives "comma", which differs, so the groups are asked for
// comma with Ctrl and Shift, just as to_gdk stored it.
bool activate_accelerator(GtkWindow* window, GdkEventKey* ev) {
  if (gtk_window_activate_key(window, ev)) return true;
  if (!(ev->state & GDK_SHIFT_MASK)) return false;
  guint unshifted = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
  if (!gdk_keymap_translate_keyboard_state(keymap, ev->hardware_keycode,
                                           GdkModifierType(ev->state & ~GDK_SHIFT_MASK), ev->group, &unshifted,
                                           nullptr, nullptr, nullptr))
    return false;
  unshifted = gdk_keyval_to_lower(unshifted);
  if (unshifted == gdk_keyval_to_lower(ev->keyval)) return false;  // a letter: GTK has matched it already
  // Drops lock keys and mouse buttons from the state but keeps Shift, which is part of the
  // registered accelerator.
  auto mods = GdkModifierType(ev->state & gtk_accelerator_get_default_mod_mask());
  return gtk_accel_groups_activate(G_OBJECT(window), unshifted, mods);
}

std::string standard_text(desktop::StandardItem item, const std::string& product_name) {
  switch (item) {
    case StandardItem::About: return "About " + product_name;
    case StandardItem::Undo: return "Undo";
    case StandardItem::Redo: return "Redo";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Paste: return "Paste";
    case StandardItem::SelectAll: return "Select All";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Maximize: return "Maximize";
    case StandardItem::Fullscreen: return "Fullscreen";
  }
  return "";
}

// Gives back the widget to place in the window: a new box with the bar above the content, or the
// content itself when there is no app, no menu or a failed build. v->window must exist by now,
// because build_bar adds the accelerators to it.
GtkWidget* GtkHost::Impl::with_menu_bar(const std::shared_ptr<View>& v, GtkWidget* content) {
  if (!app) return content;
  const auto& model = app->menu_bar();
  if (!model || model->menus.empty()) return content;
  auto bar = build_bar(this, v, *model);
  if (!bar) {
    // The window is still usable without its menu bar.
    zlog::error(kLogTarget, "menu bar not built: {}", bar.error());
    return content;
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), *bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
  // Shows the items inside the submenus too, without popping the menus up. The box gets a plain
  // show, so the content's own visibility stays as it was.
  gtk_widget_show_all(*bar);
  gtk_widget_show(box);
  return box;
}

}  // namespace fw::gtk
