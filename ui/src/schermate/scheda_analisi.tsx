// The analysis card of one root folder.

import type { Traduttore } from "../testi";

export type PropsSchedaRadice = { t: Traduttore };

export function SchedaRadice(_props: PropsSchedaRadice) {
  return <div class="cartella" />;
}
