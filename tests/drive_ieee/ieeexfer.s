; 4 KB IEEE-488 cartridge ROM that talks to the probe DOS of a 2031 on unit
; 8 at power-up: LISTEN 8, OPEN 0 "HELLO", UNLISTEN, TALK 8, $60, bytes
; until EOI into $2000, UNTALK, LISTEN 8, CLOSE 0, UNLISTEN.  The reply
; must be the name, the commands since the LISTEN ($28 $F0 $3F $48 $60)
; and the bytes 0..255 with EOI on the last: then the border turns green,
; else red.
dest    = $fb
pabase  = $f9
eoi     = $fa
border  = $d020
count   = $f8

        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        ldx     #$ff
        txs
        cld
        lda     #0
        sta     border
        sta     dest
        lda     #$20
        sta     dest+1
        jsr     atn_on
        lda     #$28
        jsr     send
        lda     #$f0
        jsr     send
        jsr     atn_off
        ldx     #0
nm:     lda     name,x
        jsr     send
        inx
        cpx     #5
        bne     nm
        jsr     atn_on
        lda     #$3f
        jsr     send
        jsr     atn_off
        jsr     atn_on
        lda     #$48
        jsr     send
        lda     #$60
        jsr     send
        jsr     listen
        ldy     #0
rcv:    jsr     recv
        sta     (dest),y
        iny
        bne     :+
        inc     dest+1
:       lda     eoi
        bne     rcv
        sty     count
        jsr     atn_on
        lda     #$5f
        jsr     send
        jsr     atn_off
        jsr     atn_on
        lda     #$28
        jsr     send
        lda     #$e0
        jsr     send
        lda     #$3f
        jsr     send
        jsr     atn_off
        ; 266 bytes: $2000-$2109
        lda     dest+1
        cmp     #$21
        bne     bad
        lda     count
        cmp     #$0a
        bne     bad
        ldx     #9
chk1:   lda     $2000,x
        cmp     expect,x
        bne     bad
        dex
        bpl     chk1
        ldx     #0
chk2:   txa
        cmp     $200a,x
        bne     bad
        inx
        bne     chk2
        lda     #5
        .byte   $2c
bad:    lda     #2
        sta     border
done:   jmp     done



        .include "../c64/cart/ieeebus.inc"

name:   .byte   "HELLO"
expect: .byte   "HELLO", $28, $f0, $3f, $48, $60
