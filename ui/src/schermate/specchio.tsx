// The mirror screen: preview and run of a folder mirror.

import type { PropsSpecchio } from "./proprieta";

export function SchermataSpecchio({ t }: PropsSpecchio) {
  return (
    <main>
      <section>
        <h2>{t("modo.specchio")}</h2>
      </section>
    </main>
  );
}
