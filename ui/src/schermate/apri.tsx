// The open screen: look inside an archive without writing anything.

import type { PropsApri } from "./proprieta";

export function SchermataApri({ t }: PropsApri) {
  return (
    <main>
      <section>
        <h2>{t("apri.titolo")}</h2>
      </section>
    </main>
  );
}
