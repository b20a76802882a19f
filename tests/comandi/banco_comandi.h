#pragma once
// Test helpers of the command interface: an executor that runs its tasks
// only when told (so that "answered before smista_comando returned" is told
// from "answered later"), a reply that records what it got, and a
// dispatcher wired to a recording event sink.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comandi/smista.h"
#include "comune/json.h"
#include "dipendenze/ambiente_prova.h"

namespace parvex::test {

class EsecutoreManuale : public comandi::Esecutore {
 public:
  void avvia(std::function<void()> lavoro) override {
    std::lock_guard<std::mutex> l(m_);
    coda_.push_back(std::move(lavoro));
  }
  std::size_t in_attesa() {
    std::lock_guard<std::mutex> l(m_);
    return coda_.size();
  }
  // Runs every waiting task, in order, on this thread.
  void esegui_tutti() {
    for (;;) {
      std::function<void()> lavoro;
      {
        std::lock_guard<std::mutex> l(m_);
        if (coda_.empty()) return;
        lavoro = std::move(coda_.front());
        coda_.pop_front();
      }
      lavoro();
    }
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> coda_;
};

class RispostaRegistrata : public comandi::Risposta {
 public:
  void ok(const std::string& json) override { registra(json, false); }
  void errore(const std::string& testo) override { registra(testo, true); }

  int risposte() {
    std::lock_guard<std::mutex> l(m_);
    return risposte_;
  }
  bool e_errore() {
    std::lock_guard<std::mutex> l(m_);
    return errore_;
  }
  std::string testo() {
    std::lock_guard<std::mutex> l(m_);
    return testo_;
  }
  // Waits (a long while at most) for the answer of a task on another thread.
  bool attendi() {
    std::unique_lock<std::mutex> l(m_);
    return c_.wait_for(l, std::chrono::seconds(120), [&] { return risposte_ > 0; });
  }

 private:
  void registra(const std::string& t, bool errore) {
    {
      std::lock_guard<std::mutex> l(m_);
      ++risposte_;
      testo_ = t;
      errore_ = errore;
    }
    c_.notify_all();
  }
  std::mutex m_;
  std::condition_variable c_;
  int risposte_ = 0;
  bool errore_ = false;
  std::string testo_;
};

struct Esito_chiamata {
  bool gestita = false;
  bool subito = false;  // answered before smista_comando returned
  std::shared_ptr<RispostaRegistrata> risposta;
};

class BancoComandi {
 public:
  explicit BancoComandi(std::string archivio_da_aprire = "")
      : eventi(std::make_shared<EventiRegistrati>()),
        esecutore(std::make_shared<EsecutoreManuale>()),
        smistatore(comandi::Applicazione{eventi, std::move(archivio_da_aprire)}, esecutore) {}

  // Sends one call; runs no task.
  Esito_chiamata invia(const std::string& nome, const Json& argomenti = Json::object(), bool byte = false) {
    Esito_chiamata e;
    e.risposta = std::make_shared<RispostaRegistrata>();
    e.gestita = smistatore.smista_comando(comandi::Chiamata{nome, argomenti, byte, e.risposta});
    e.subito = e.risposta->risposte() > 0;
    return e;
  }
  // Sends one call and runs the tasks: the answer, checked to be the only one.
  Esito_chiamata chiama(const std::string& nome, const Json& argomenti = Json::object()) {
    auto e = invia(nome, argomenti);
    esecutore->esegui_tutti();
    EXPECT_EQ(e.risposta->risposte(), e.gestita ? 1 : 0) << nome;
    return e;
  }
  // The answer text of a call that must succeed.
  std::string ok(const std::string& nome, const Json& argomenti = Json::object()) {
    auto e = chiama(nome, argomenti);
    EXPECT_FALSE(e.risposta->e_errore()) << nome << ": " << e.risposta->testo();
    return e.risposta->testo();
  }
  std::string errore(const std::string& nome, const Json& argomenti = Json::object()) {
    auto e = chiama(nome, argomenti);
    EXPECT_TRUE(e.risposta->e_errore()) << nome << ": " << e.risposta->testo();
    return e.risposta->testo();
  }

  std::shared_ptr<EventiRegistrati> eventi;
  std::shared_ptr<EsecutoreManuale> esecutore;
  comandi::Smistatore smistatore;
};

}  // namespace parvex::test
