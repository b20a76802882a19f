// The emblem, as markup inserted unchanged into the header's logo.
import emblema from "../risorse/emblema.svg?raw";

export const EMBLEMA: string = emblema;
