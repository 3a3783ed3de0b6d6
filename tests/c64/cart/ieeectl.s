; 4 KB IEEE-488 cartridge ROM: the TPI at $DF00 as bus controller. Waits
; for $A5 at $C000, then for each of the two names at $C001 and $C021
; (length byte, then the name) does LISTEN 8, OPEN on secondary 0, the
; name, UNLISTEN, TALK 8, $60, bytes until EOI, UNTALK, and LISTEN 8,
; CLOSE 0, UNLISTEN. The bytes go to $2000 and $4000, their counts to
; $C0F0 and $C0F2; $C0FF = $5A when both are done.
nameptr = $f7
dest    = $fb
pabase  = $f9
eoi     = $fa

        .segment "CODE"
        .word   cold, cold
        .byte   $c3, $c2, $cd, $38, $30         ; CBM80
cold:   sei
        ldx     #$ff
        txs
        cld
go:     lda     $c000
        cmp     #$a5
        bne     go
        lda     #$01
        sta     nameptr
        lda     #$20
        sta     dest+1
        jsr     fetch
        stx     $c0f0
        sty     $c0f1
        lda     #$21
        sta     nameptr
        lda     #$40
        sta     dest+1
        jsr     fetch
        stx     $c0f2
        sty     $c0f3
        lda     #$5a
        sta     $c0ff
done:   jmp     done

; name at ($C000 + nameptr), bytes to (dest); count in X (low), Y (high)
fetch:  lda     #$c0
        sta     nameptr+1
        lda     #0
        sta     dest
        jsr     atn_on
        lda     #$28
        jsr     send
        lda     #$f0
        jsr     send
        jsr     atn_off
        ldy     #0
        lda     (nameptr),y
        tax
nm:     iny
        lda     (nameptr),y
        jsr     send
        dex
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
        ldx     #0
        ldy     #0
rcv:    jsr     recv
        sta     (dest),y
        inx
        iny
        bne     :+
        inc     dest+1
:       lda     eoi
        bne     rcv
        txa
        pha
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
        pla
        tax
        ; count = bytes received (the high byte from the pages crossed)
        lda     dest+1
        and     #$1f
        tay
        rts

        .include "ieeebus.inc"
