// The settings screen: language, install, version and the log.

import type { PropsImpostazioni } from "./proprieta";

export function SchermataImpostazioni({ t }: PropsImpostazioni) {
  return (
    <main>
      <section>
        <h2>{t("imp.titolo")}</h2>
      </section>
    </main>
  );
}
