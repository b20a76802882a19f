// The home screen: what to do, with the smart backup put forward.

import type { PropsHome } from "./proprieta";

export function SchermataHome({ t, vai }: PropsHome) {
  return (
    <main>
      <div class="modi">
        <button type="button" class="modo evidenza" onClick={() => vai("intelligente")}>
          <span class="modo-nome">{t("modo.intelligente")}</span>
          <span class="modo-desc">{t("modo.intelligente.desc")}</span>
        </button>
        <button type="button" class="modo" onClick={() => vai("specchio")}>
          <span class="modo-nome">{t("modo.specchio")}</span>
          <span class="modo-desc">{t("modo.specchio.desc")}</span>
        </button>
      </div>
      <details class="altri">
        <summary>{t("modo.altri")}</summary>
        <div class="altri-elenco">
          <button type="button" class="altro pronto" onClick={() => vai("completo")}>
            {t("modo.completo")}
          </button>
          <button type="button" class="altro pronto" onClick={() => vai("differenziale")}>
            {t("modo.differenziale")}
          </button>
          <button type="button" class="altro pronto" onClick={() => vai("incrementale")}>
            {t("modo.incrementale")}
          </button>
        </div>
      </details>
      <div class="azioni-archivio">
        <button type="button" class="secondario" onClick={() => vai("apri")}>
          {t("azione.apri")}
        </button>
        <button type="button" class="secondario" onClick={() => vai("importa")}>
          {t("azione.importa")}
        </button>
        <button type="button" class="secondario" onClick={() => vai("impianta")}>
          {t("azione.impianta")}
        </button>
      </div>
    </main>
  );
}
