import { describe, expect, it } from "vitest";
import { remote_breve, riepilogo, valore_git } from "../../src/schermate/scheda_analisi_regole";
import { rapporto as report } from "./rapporto_di_prova";

const voce = (categoria: string, bytes: number) => ({ percorso: "x", bytes, categoria, sensibile: false });

describe("card summary", () => {
  it("groups categories in order of first occurrence and leaves build output out of the rows", () => {
    const r = riepilogo(
      report({
        bytes_da_archiviare: 10_000,
        da_portare: [voce("Altro", 4096), voce("OutputBuild", 3000), voce("Segreti", 2048), voce("Altro", 10), voce("Segreti", 1024)],
        cache_escluse: [{ percorso: "node_modules", bytes: 500, raggruppate: 1 }, { percorso: "__pycache__ (x3)", bytes: 7, raggruppate: 3 }],
      }),
    );
    expect(r.portate).toEqual([
      { categoria: "Altro", voci: 2, bytes: 4106 },
      { categoria: "Segreti", voci: 2, bytes: 3072 },
    ]);
    expect(r.output_build).toBe(3000);
    expect(r.cache).toBe(507);
    expect(r.versionati).toBe(10_000 - 4106 - 3072);
  });
  it("has no versioned part when the carried categories exceed the total", () => {
    expect(riepilogo(report({ bytes_da_archiviare: 100, da_portare: [voce("Altro", 200)] })).versionati).toBe(0);
  });
  it("has no versioned part in a folder outside git", () => {
    const r = report({ bytes_da_archiviare: 10_000, da_portare: [voce("Segreti", 100)] });
    expect(riepilogo({ ...r, git: { ...r.git, is_repo: false } }).versionati).toBe(0);
  });
  it("has nothing to list for a bare folder", () => {
    expect(riepilogo(report({}))).toEqual({ cache: 0, output_build: 0, portate: [], versionati: 0 });
  });
});

describe("git value", () => {
  it.each([
    ["https://github.com/acme/sito.git", "acme/sito.git"],
    ["https://github.com/acme/sito", "acme/sito"],
    ["https://user@github.com/acme/x", "acme/x"],
    ["https://GitHub.com/acme/x", "https://GitHub.com/acme/x"],
    ["git@github.com:acme/sito.git", "git@github.com:acme/sito.git"],
    ["https://gitlab.com/acme/sito", "https://gitlab.com/acme/sito"],
    ["https://github.com/github.com/x", "x"],
  ])("remote %j shows as %j", (remote, breve) => {
    expect(remote_breve(remote)).toBe(breve);
  });
  it("a repository without a remote shows a dash, a folder outside git the given text", () => {
    const git = report({}).git;
    expect(valore_git(git, "no")).toBe("-");
    expect(valore_git({ ...git, is_repo: false, remote: "https://github.com/a/b" }, "no")).toBe("no");
  });
});
