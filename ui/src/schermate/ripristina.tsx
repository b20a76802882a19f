// The restore and set-up screen.

import type { PropsImporta } from "./proprieta";

export function SchermataImporta({ t, modo }: PropsImporta) {
  return (
    <main>
      <section>
        <h2>{t(modo === "impianta" ? "impianta.titolo" : "import.titolo")}</h2>
      </section>
    </main>
  );
}
