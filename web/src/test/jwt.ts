/** A JWT-shaped token with the given payload; header and signature are dummies. */
export function jwt(payload: unknown): string {
  return `eyJhbGciOiJub25lIn0.${b64url(JSON.stringify(payload))}.sig`;
}

export function b64url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
