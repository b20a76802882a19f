import { describe, expect, it } from "vitest";
import { formatta_bytes, tempo_rimasto } from "../../src/formati";

describe("formatta_bytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [1_073_741_823, "1024.0 MB"],
    [1_073_741_824, "1.0 GB"],
    [1_099_511_627_776, "1024.0 GB"],
  ])("%d bytes read %s", (n, atteso) => {
    expect(formatta_bytes(n)).toBe(atteso);
  });

  it("rounds an exact half of a tenth upwards", () => {
    // 1.25 MB and 1.35 MB are exact in binary
    expect(formatta_bytes(1.25 * 1_048_576)).toBe("1.3 MB");
    expect(formatta_bytes(2.75 * 1_073_741_824)).toBe("2.8 GB");
  });
});

describe("tempo_rimasto", () => {
  it.each([
    [29, "< 1 min"],
    [30, "~1 min"],
    [12 * 60, "~12 min"],
    [3599, "~1 h 0 min"],
    [10_739, "~2 h 59 min"],
    [10_770, "~3 h"],
    [0, ""],
    [-5, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("%d seconds read %j", (s, atteso) => {
    expect(tempo_rimasto(s)).toBe(atteso);
  });
});
