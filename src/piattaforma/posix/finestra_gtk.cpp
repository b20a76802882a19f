// The window on Linux: a GTK 3 application window holding a WebKitGTK view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "piattaforma/finestra.h"
#include "piattaforma/posix/modulo_finestra.h"

namespace parvex::piattaforma {

namespace {

template <class T>
struct Libera {
  void operator()(T* p) const { g_free(p); }
};
using TestoG = std::unique_ptr<gchar, Libera<gchar>>;

struct ErroreG {
  GError* e = nullptr;
  ~ErroreG() {
    if (e != nullptr) g_error_free(e);
  }
  std::string testo() const { return e != nullptr ? e->message : "errore sconosciuto"; }
};

gboolean esegui_lavoro(gpointer dati) {
  (*static_cast<std::function<void()>*>(dati))();
  return G_SOURCE_REMOVE;
}
void libera_lavoro(gpointer dati) { delete static_cast<std::function<void()>*>(dati); }

void sul_thread_gtk(std::function<void()> lavoro) {
  g_idle_add_full(G_PRIORITY_DEFAULT, esegui_lavoro, new std::function<void()>(std::move(lavoro)), libera_lavoro);
}

// How long the first showing waits for the page's first frame.
constexpr guint ATTESA_PITTURA_MS = 1000;
// Where the window waits unseen for it when no compositor can hide it.
constexpr int FUORI_SCHERMO = -20000;
// From this length on, an answer reaches the page as its JSON text (the
// page's own threshold for reading a text in pieces).
constexpr std::size_t RISPOSTA_COME_TESTO = std::size_t{1} << 20;

class FinestraGtk : public Finestra {
 public:
  FinestraGtk(const OpzioniFinestra& o, OspiteFinestra& ospite) : o_(o), ospite_(ospite) {}
  ~FinestraGtk() override {
    if (contesto_ != nullptr) g_object_unref(contesto_);
  }

  void crea(GtkApplication* app) {
    finestra_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(finestra_, o_.titolo.c_str());
    gtk_window_set_default_size(finestra_, o_.larghezza, o_.altezza);
    GdkGeometry g{};
    g.min_width = o_.larghezza_minima;
    g.min_height = o_.altezza_minima;
    gtk_window_set_geometry_hints(finestra_, nullptr, &g, GDK_HINT_MIN_SIZE);
    gtk_window_set_gravity(finestra_, GDK_GRAVITY_CENTER);
    voluta_ = {o_.larghezza, o_.altezza};
    if (o_.lato_icona > 0 && o_.icona_rgba.size() == std::size_t(o_.lato_icona) * o_.lato_icona * 4) {
      GdkPixbuf* icona = gdk_pixbuf_new_from_data(o_.icona_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, o_.lato_icona,
                                                  o_.lato_icona, o_.lato_icona * 4, nullptr, nullptr);
      gtk_window_set_default_icon(icona);
      g_object_unref(icona);
    }

    // Ephemeral: the page keeps nothing, so nothing of it goes to disk.
    contesto_ = webkit_web_context_new_ephemeral();
    WebKitWebContext* contesto = contesto_;
    webkit_web_context_register_uri_scheme(contesto, o_.schema.c_str(), &FinestraGtk::richiesta_schema, this,
                                           nullptr);
    WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(contesto);
    webkit_security_manager_register_uri_scheme_as_secure(sicurezza, o_.schema.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, o_.schema.c_str());

    WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
    for (const auto& canale : o_.canali) {
      webkit_user_content_manager_register_script_message_handler_with_reply(contenuti, canale.c_str(), nullptr);
      const std::string segnale = "script-message-with-reply-received::" + canale;
      canali_.push_back(std::make_unique<Canale>(Canale{this, canale}));
      g_signal_connect(contenuti, segnale.c_str(), G_CALLBACK(&FinestraGtk::messaggio), canali_.back().get());
    }
    vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto, "user-content-manager",
                                          contenuti, nullptr));
    g_object_unref(contenuti);
    // The page runs while its window is still hidden and shows it itself:
    // its timers must keep their time until then.
    WebKitSettings* impostazioni = webkit_web_view_get_settings(vista_);
    WebKitFeatureList* funzioni = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(funzioni); ++i) {
      WebKitFeature* f = webkit_feature_list_get(funzioni, i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
        webkit_settings_set_feature_enabled(impostazioni, f, FALSE);
    }
    webkit_feature_list_unref(funzioni);
    // Never inspectable: no inspector, no "Inspect element".
    webkit_settings_set_enable_developer_extras(impostazioni, FALSE);
    // Until the page has painted the view shows the page's own background,
    // never a light frame.
    GdkRGBA sfondo{};
    if (!o_.sfondo.empty() && gdk_rgba_parse(&sfondo, o_.sfondo.c_str())) {
      webkit_web_view_set_background_color(vista_, &sfondo);
      GtkCssProvider* css = gtk_css_provider_new();
      const std::string regola = "window { background-color: " + o_.sfondo + "; }";
      if (gtk_css_provider_load_from_data(css, regola.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(finestra_)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    g_signal_connect(vista_, "decide-policy", G_CALLBACK(&FinestraGtk::decidi), this);
    g_signal_connect(vista_, "context-menu", G_CALLBACK(&FinestraGtk::menu_contestuale), this);
    g_signal_connect(vista_, "script-dialog", G_CALLBACK(&FinestraGtk::dialogo_pagina), this);
    g_signal_connect(vista_, "print", G_CALLBACK(&FinestraGtk::stampa), this);
    g_signal_connect(vista_, "button-press-event", G_CALLBACK(&FinestraGtk::puntatore), this);
    g_signal_connect(vista_, "button-release-event", G_CALLBACK(&FinestraGtk::puntatore), this);
    g_signal_connect(vista_, "permission-request", G_CALLBACK(&FinestraGtk::permesso), this);
    g_signal_connect(finestra_, "destroy", G_CALLBACK(&FinestraGtk::distrutta), this);
    gtk_container_add(GTK_CONTAINER(finestra_), GTK_WIDGET(vista_));
    gtk_widget_show(GTK_WIDGET(vista_));  // the window itself stays hidden

    ospite_.aperta(*this);
    webkit_web_view_load_uri(vista_, o_.indirizzo.c_str());
  }

  std::pair<int, int> dimensione_interna() override {
    if (!gtk_widget_get_visible(GTK_WIDGET(finestra_))) return voluta_;
    int l = 0, a = 0;
    gtk_window_get_size(finestra_, &l, &a);
    return {l, a};
  }

  void imposta_dimensione(int larghezza, int altezza) override {
    voluta_ = {larghezza, altezza};
    gtk_window_resize(finestra_, larghezza, altezza);
  }

  // Centres the window, at the size last asked for (a configure event of an
  // earlier size does not count), on the work area of its monitor. The
  // window's gravity is its centre, so a window manager puts the middle of
  // the whole window, frame included, where the middle of the inner area
  // would be.
  void centra() override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(finestra_));
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(finestra_));
    GdkMonitor* m = w != nullptr ? gdk_display_get_monitor_at_window(d, w) : gdk_display_get_primary_monitor(d);
    if (m == nullptr) m = gdk_display_get_monitor(d, 0);
    if (m == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(m, &area);
    posizione_ = {area.x + (area.width - voluta_.first) / 2, area.y + (area.height - voluta_.second) / 2};
    if (stato_mostra_ != Mostra::in_attesa || composta_) gtk_window_move(finestra_, posizione_->first, posizione_->second);
  }

  // The first showing waits for the page's first frame: the view paints
  // only once its window is mapped, so the window is mapped unseen (fully
  // transparent where a compositor draws the screen, out of the screen where
  // none does) and revealed when two animation frames have passed, at the
  // latest after ATTESA_PITTURA_MS.
  void mostra() override {
    if (stato_mostra_ != Mostra::nascosta) {
      if (stato_mostra_ == Mostra::visibile) gtk_window_present(finestra_);
      return;
    }
    stato_mostra_ = Mostra::in_attesa;
    GtkWidget* w = GTK_WIDGET(finestra_);
    composta_ = gdk_screen_is_composited(gtk_widget_get_screen(w));
    if (composta_) {
      gtk_widget_set_opacity(w, 0.0);
    } else {
      if (!posizione_) {
        int x = 0, y = 0;
        gtk_window_get_position(finestra_, &x, &y);
        posizione_ = {x, y};
      }
      gtk_window_move(finestra_, FUORI_SCHERMO, FUORI_SCHERMO);
    }
    gtk_window_present(finestra_);
    g_timeout_add_full(G_PRIORITY_DEFAULT, ATTESA_PITTURA_MS, &FinestraGtk::scaduta_pittura, new Riferimento(vivo_),
                       &FinestraGtk::libera_riferimento);
    webkit_web_view_call_async_javascript_function(
        vista_, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
        nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer dati) {
          std::unique_ptr<Riferimento> rif(static_cast<Riferimento*>(dati));
          ErroreG e;
          JSCValue* esito = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &e.e);
          if (esito != nullptr) g_object_unref(esito);
          if (auto f = rif->lock()) (*f)->rivela();  // painted, or the page could not tell: shown
        },
        new Riferimento(vivo_));
  }

  void scegli(bool cartella, const std::string& titolo, const PulsantiDialogo& pulsanti,
              std::vector<FiltroDialogo> filtri, std::function<void(std::optional<std::string>)> fatto) override {
    GtkWidget* dialogo = gtk_file_chooser_dialog_new(
        titolo.c_str(), finestra_, cartella ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        pulsanti.annulla.c_str(), GTK_RESPONSE_CANCEL, pulsanti.conferma.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialogo), TRUE);
    for (auto& f : filtri) {
      GtkFileFilter* filtro = gtk_file_filter_new();
      gtk_file_filter_set_name(filtro, f.nome.c_str());
      gtk_file_filter_add_custom(
          filtro, GTK_FILE_FILTER_DISPLAY_NAME,
          [](const GtkFileFilterInfo* info, gpointer dati) -> gboolean {
            return info->display_name != nullptr && (*static_cast<FiltroDialogo*>(dati)).accetta(info->display_name);
          },
          new FiltroDialogo(std::move(f)), [](gpointer dati) { delete static_cast<FiltroDialogo*>(dati); });
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialogo), filtro);
    }
    auto* attesa = new std::function<void(std::optional<std::string>)>(std::move(fatto));
    g_signal_connect_data(
        dialogo, "response",
        G_CALLBACK(+[](GtkDialog* d, gint risposta, gpointer dati) {
          std::optional<std::string> scelto;
          if (risposta == GTK_RESPONSE_ACCEPT) {
            TestoG nome(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
            if (nome) scelto = std::string(nome.get());
          }
          auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(dati);
          auto chiamata = std::move(*f);
          *f = nullptr;  // a second response finds nothing to answer
          gtk_widget_destroy(GTK_WIDGET(d));
          if (chiamata) chiamata(std::move(scelto));
        }),
        attesa,
        [](gpointer dati, GClosure*) { delete static_cast<std::function<void(std::optional<std::string>)>*>(dati); },
        GConnectFlags(0));
    gtk_widget_show(dialogo);
  }

  Esito apri_fuori(const std::string& indirizzo) override {
    ErroreG e;
    if (!gtk_show_uri_on_window(finestra_, indirizzo.c_str(), GDK_CURRENT_TIME, &e.e))
      return errore("apertura_fallita", e.testo());
    return {};
  }

  void copia_testo(const std::string& testo) override {
    GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(c, testo.c_str(), static_cast<gint>(testo.size()));
    gtk_clipboard_store(c);
  }

  // A window never shown has no close button to press: it goes at once.
  void chiudi() override {
    if (finestra_ == nullptr) return;
    if (gtk_widget_get_realized(GTK_WIDGET(finestra_)))
      gtk_window_close(finestra_);
    else
      gtk_widget_destroy(GTK_WIDGET(finestra_));
  }

  void chiama_pagina(const std::string& corpo,
                     const std::vector<std::pair<std::string, std::string>>& argomenti) override {
    if (vista_ == nullptr) return;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [nome, valore] : argomenti) {
      if (!g_utf8_validate(valore.data(), static_cast<gssize>(valore.size()), nullptr)) return;
      g_variant_builder_add(&b, "{sv}", nome.c_str(), g_variant_new_string(valore.c_str()));
    }
    webkit_web_view_call_async_javascript_function(
        vista_, corpo.c_str(), -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer) {
          ErroreG e;
          JSCValue* esito = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &e.e);
          if (esito != nullptr) g_object_unref(esito);
        },
        nullptr);
  }

 private:
  static void richiesta_schema(WebKitURISchemeRequest* richiesta, gpointer dati) {
    auto* self = static_cast<FinestraGtk*>(dati);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(richiesta), G_URI_FLAGS_NONE, nullptr);
    std::optional<RispostaPagina> r;
    if (uri != nullptr) {
      const char* host = g_uri_get_host(uri);
      r = self->ospite_.pagina(host != nullptr ? host : "", g_uri_get_path(uri));
      g_uri_unref(uri);
    }
    if (!r) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "non trovato");
      webkit_uri_scheme_request_finish_error(richiesta, e);
      g_error_free(e);
      return;
    }
    auto* corpo = new std::string(std::move(r->corpo));
    GBytes* byte = g_bytes_new_with_free_func(corpo->data(), corpo->size(),
                                              [](gpointer s) { delete static_cast<std::string*>(s); }, corpo);
    GInputStream* flusso = g_memory_input_stream_new_from_bytes(byte);
    WebKitURISchemeResponse* risposta =
        webkit_uri_scheme_response_new(flusso, static_cast<gint64>(g_bytes_get_size(byte)));
    webkit_uri_scheme_response_set_content_type(risposta, r->tipo.c_str());
    webkit_uri_scheme_request_finish_with_response(richiesta, risposta);
    g_object_unref(risposta);
    g_object_unref(flusso);
    g_bytes_unref(byte);
  }

  static gboolean messaggio(WebKitUserContentManager*, JSCValue* valore, WebKitScriptMessageReply* replica,
                            gpointer dati) {
    const auto* canale = static_cast<const Canale*>(dati);
    TestoG json(jsc_value_to_json(valore, 0));
    JSCContext* contesto = JSC_CONTEXT(g_object_ref(jsc_value_get_context(valore)));
    webkit_script_message_reply_ref(replica);
    auto rispondi = [contesto, replica](std::string testo) {
      sul_thread_gtk([contesto, replica, testo = std::move(testo)] {
        // A long answer (an archive's inspection, tens of megabytes) goes as
        // its JSON text, which the page reads a piece at a time: as a value it
        // would be built here, on the window's thread, and again in the page
        // in one go, holding both.
        JSCValue* v = testo.size() >= RISPOSTA_COME_TESTO ? jsc_value_new_string(contesto, testo.c_str())
                                                          : jsc_value_new_from_json(contesto, testo.c_str());
        webkit_script_message_reply_return_value(replica, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(replica);
        g_object_unref(contesto);
      });
    };
    canale->finestra->ospite_.messaggio(canale->nome, json ? json.get() : "null", std::move(rispondi));
    return TRUE;
  }

  static gboolean decidi(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo,
                         gpointer dati) {
    auto* self = static_cast<FinestraGtk*>(dati);
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;  // responses: the default
    WebKitNavigationAction* azione =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
    Navigazione n;
    n.indirizzo = webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione));
    n.nuova_finestra = tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    n.clic_link = webkit_navigation_action_get_navigation_type(azione) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    n.pulsante = webkit_navigation_action_get_mouse_button(azione);
    n.ricarica = webkit_navigation_action_get_navigation_type(azione) == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                 webkit_navigation_action_get_navigation_type(azione) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    // WebKit passes Ctrl, Shift and Alt on but never the logo key: a click's
    // modifiers are those of the pointer event that made it.
    guint m = webkit_navigation_action_get_modifiers(azione);
    if (n.pulsante != 0 && self->stato_puntatore_) m = *self->stato_puntatore_;
    n.ctrl = (m & GDK_CONTROL_MASK) != 0;
    n.shift = (m & GDK_SHIFT_MASK) != 0;
    n.alt = (m & GDK_MOD1_MASK) != 0;
    n.logo = (m & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
    switch (self->ospite_.naviga(n)) {
      case DecisioneNavigazione::consenti:
        webkit_policy_decision_use(decisione);
        break;
      case DecisioneNavigazione::apri_fuori:
        webkit_policy_decision_ignore(decisione);
        (void)self->apri_fuori(n.indirizzo);
        break;
      case DecisioneNavigazione::blocca:
        webkit_policy_decision_ignore(decisione);
        break;
    }
    return TRUE;
  }

  // The page is loaded once: of the context menu only the editing items stay
  // (WebKit offers them where the target is text); no reload, no navigation,
  // no inspector. An empty menu is not shown.
  static gboolean menu_contestuale(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
    GList* voci = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* v = voci; v != nullptr; v = v->next) {
      auto* voce = WEBKIT_CONTEXT_MENU_ITEM(v->data);
      switch (webkit_context_menu_item_get_stock_action(voce)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
          break;
        default:
          webkit_context_menu_remove(menu, voce);
      }
    }
    g_list_free(voci);
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  // alert, confirm, prompt and the leave-page question: answered at once as
  // handled, nothing shown (confirm false, prompt null).
  static gboolean dialogo_pagina(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }
  // window.print: handled, no print dialog.
  static gboolean stampa(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

  static gboolean puntatore(GtkWidget*, GdkEventButton* evento, gpointer dati) {
    static_cast<FinestraGtk*>(dati)->stato_puntatore_ = evento->state;
    return FALSE;
  }

  // The page asks for nothing of these (location, notifications, media,
  // pointer lock, clipboard reading, storage access): all refused.
  static gboolean permesso(WebKitWebView*, WebKitPermissionRequest* richiesta, gpointer) {
    webkit_permission_request_deny(richiesta);
    return TRUE;
  }

  void rivela() {
    if (stato_mostra_ != Mostra::in_attesa || finestra_ == nullptr) return;
    stato_mostra_ = Mostra::visibile;
    if (composta_)
      gtk_widget_set_opacity(GTK_WIDGET(finestra_), 1.0);
    else if (posizione_)
      gtk_window_move(finestra_, posizione_->first, posizione_->second);
  }

  static gboolean scaduta_pittura(gpointer dati) {
    if (auto f = static_cast<Riferimento*>(dati)->lock()) (*f)->rivela();
    return G_SOURCE_REMOVE;
  }
  static void libera_riferimento(gpointer dati) { delete static_cast<Riferimento*>(dati); }

  static void distrutta(GtkWidget*, gpointer dati) {
    auto* self = static_cast<FinestraGtk*>(dati);
    self->vista_ = nullptr;
    self->finestra_ = nullptr;
    self->ospite_.chiusa();
  }

  struct Canale {
    FinestraGtk* finestra;
    std::string nome;
  };

  const OpzioniFinestra& o_;
  OspiteFinestra& ospite_;
  std::vector<std::unique_ptr<Canale>> canali_;
  WebKitWebContext* contesto_ = nullptr;
  GtkWindow* finestra_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  std::pair<int, int> voluta_;
  std::optional<guint> stato_puntatore_;  // modifiers of the last pointer button event
  enum class Mostra { nascosta, in_attesa, visibile };
  Mostra stato_mostra_ = Mostra::nascosta;
  bool composta_ = false;                         // a compositor draws the screen
  std::optional<std::pair<int, int>> posizione_;  // where the window goes when revealed
  // What the window's pending callbacks hold: empty once the window is gone.
  using Riferimento = std::weak_ptr<FinestraGtk*>;
  std::shared_ptr<FinestraGtk*> vivo_ = std::make_shared<FinestraGtk*>(this);
};

Esito esegui_gtk(const OpzioniFinestra& o, OspiteFinestra& ospite) {
  if (!gtk_init_check(nullptr, nullptr)) return errore("display_non_disponibile");
  GtkApplication* app = gtk_application_new(o.identificativo.c_str(), G_APPLICATION_NON_UNIQUE);
  FinestraGtk finestra(o, ospite);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer dati) {
                     static_cast<FinestraGtk*>(dati)->crea(a);
                   }),
                   &finestra);
  const int stato = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  if (stato != 0) return errore("applicazione_fallita", std::to_string(stato));
  return {};
}

}  // namespace

}  // namespace parvex::piattaforma

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) const parvex::piattaforma::TabellaFinestra*
parvex_tabella_finestra() {
  static const parvex::piattaforma::TabellaFinestra tabella{parvex::piattaforma::VERSIONE_MODULO_FINESTRA,
                                                           parvex::piattaforma::esegui_gtk,
                                                           parvex::piattaforma::sul_thread_gtk};
  return &tabella;
}
