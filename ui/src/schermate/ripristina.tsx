// The restore and set-up screen.

import type { PropsImporta } from "./proprieta";

export function SchermataImporta({ t }: PropsImporta) {
  return (
    <main>
      <section>
        <h2>{t("import.titolo")}</h2>
      </section>
    </main>
  );
}
