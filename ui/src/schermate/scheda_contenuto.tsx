// The card of an inspected archive's content.

import type { Traduttore } from "../testi";

export type PropsSchedaContenuto = { t: Traduttore };

export function SchedaContenuto(_props: PropsSchedaContenuto) {
  return <section />;
}
