/** Text to send to a tab: UTF-8 bytes in standard Base64. */
export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

type WithFromBase64 = { fromBase64?: (text: string) => Uint8Array };

export function base64ToBytes(b64: string | null | undefined): Uint8Array {
  if (!b64) return new Uint8Array(0);
  // The engine's own decoder, where it has one, skips the string detour.
  const native = (Uint8Array as unknown as WithFromBase64).fromBase64;
  if (native) return native(b64);
  const binary = atob(b64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

/** The bytes of a tab's output event, whichever form they came in. */
export function outputBytes(data: string | Uint8Array | null | undefined): Uint8Array {
  return data instanceof Uint8Array ? data : base64ToBytes(data);
}

const tailDecoder = new TextDecoder();

/**
 * The last `max` characters of `tail` followed by `bytes` as UTF-8 text.
 * Only the end of a large batch is decoded; the cut starts at a character's
 * first byte.
 */
export function appendTail(tail: string, bytes: Uint8Array, max: number): string {
  const limit = max * 4;
  if (bytes.length > limit) {
    let cut = bytes.length - limit;
    while (cut < bytes.length && (bytes[cut] & 0xc0) === 0x80) cut += 1;
    return tailDecoder.decode(bytes.subarray(cut)).slice(-max);
  }
  const text = tail + tailDecoder.decode(bytes);
  return text.length > max ? text.slice(-max) : text;
}
