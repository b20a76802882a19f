// The export screen: smart, full, differential and incremental archives.

import type { PropsEsporta } from "./proprieta";

export function SchermataEsporta({ t }: PropsEsporta) {
  return (
    <main>
      <section>
        <h2>{t("export.titolo")}</h2>
      </section>
    </main>
  );
}
