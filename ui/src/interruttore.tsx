// The labelled checkbox of the screens' switches.

export type PropsInterruttore = {
  acceso: boolean;
  cambia: (acceso: boolean) => void;
  titolo: string;
  /** The help line under the title; left out when empty. */
  aiuto?: string;
  disabilitato?: boolean;
};

export function Interruttore({ acceso, cambia, titolo, aiuto, disabilitato }: PropsInterruttore) {
  return (
    <label class="flag">
      <input
        type="checkbox"
        checked={acceso}
        disabled={disabilitato}
        onChange={(e) => cambia((e.currentTarget as HTMLInputElement).checked)}
      />
      <span>
        <strong>{titolo}</strong>
        {aiuto ? <em>{aiuto}</em> : null}
      </span>
    </label>
  );
}
