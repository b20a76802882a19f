// A screen's state as one record, changed a few fields at a time.

import { useState } from "preact/hooks";

/** The fields to change, or a function of the current record that gives them. */
export type Parte<S> = Partial<S> | ((s: S) => Partial<S>);

export type Cambia<S> = (parte: Parte<S>) => void;

/** One record and the way to change some of its fields, keeping the others as they are by then. */
export function usa_record<S extends object>(iniziale: S | (() => S)): [S, Cambia<S>] {
  const [s, setS] = useState<S>(iniziale);
  const cambia: Cambia<S> = (parte) => setS((ora) => ({ ...ora, ...(typeof parte === "function" ? parte(ora) : parte) }));
  return [s, cambia];
}
