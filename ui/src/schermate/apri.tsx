// The open screen: look inside an archive without writing anything, then go
// on to restore it (the archive is carried over, the password is not).

import { useState } from "preact/hooks";
import { usa_comando } from "../comando";
import { comandi, scegli_file } from "../ponte";
import type { AnteprimaArchivio } from "../contratto";
import { RigaErrore } from "../errori";
import type { PropsApri } from "./proprieta";
import { FILTRO_ARCHIVI, leggibile } from "./archivio";
import { CampoPassword, CampoPercorso } from "./campi";
import { SchedaContenuto } from "./scheda_contenuto";
import { usa_catena } from "./catena";

export function SchermataApri({ t, lingua, preset, indietro, vaiARipristino }: PropsApri) {
  const [archivio, setArchivio] = useState(preset);
  const [password, setPassword] = useState("");
  const [ispezione, setIspezione] = useState<AnteprimaArchivio | null>(null);
  const lavori = usa_comando<"ispezione">();
  const occupato = lavori.in_corso("ispezione");
  const catena = usa_catena(archivio, password, ispezione);
  // An answer that comes back for an earlier archive or password is not shown.
  const cambiato = () => {
    lavori.superata("ispezione");
    setIspezione(null);
  };

  const scegli = async () => {
    const scelto = await scegli_file(t("import.archivio"), FILTRO_ARCHIVI).catch(() => null);
    if (scelto === null) return;
    setArchivio(scelto);
    cambiato();
  };

  const apri = () => lavori.esegui("ispezione", () => comandi.ispeziona_archivio({ archivio, password }), setIspezione);

  return (
    <main>
      <section>
        <h2>{t("apri.titolo")}</h2>
        <p class="nota">{t("apri.spiega")}</p>
        <CampoPercorso t={t} etichetta={t("import.archivio")} valore={archivio} scegli={scegli} />
        <CampoPassword
          t={t}
          archivio={archivio}
          password={password}
          cambia={(p) => {
            setPassword(p);
            cambiato();
          }}
        />
        <RigaErrore t={t} errore={lavori.errore} />
        <button type="button" class="primario" disabled={!leggibile(archivio, password) || occupato} onClick={apri}>
          {occupato ? "…" : t("apri.azione")}
        </button>
      </section>
      {ispezione ? (
        <>
          <SchedaContenuto i={ispezione} t={t} lingua={lingua} catena={catena} />
          <section>
            <p class="nota">{t("apri.poi")}</p>
            <button type="button" class="secondario" onClick={() => vaiARipristino(archivio)}>
              {t("apri.ripristina")}
            </button>
          </section>
        </>
      ) : null}
      <button type="button" class="secondario" onClick={indietro}>
        {t("azione.indietro")}
      </button>
    </main>
  );
}
