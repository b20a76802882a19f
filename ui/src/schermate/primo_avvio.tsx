// The first-run wizard.

import type { PropsBenvenuto } from "./proprieta";

export function ProceduraBenvenuto({ t }: PropsBenvenuto) {
  return (
    <main>
      <section>
        <h2>{t("benv.titolo")}</h2>
      </section>
    </main>
  );
}
