; A test tune: init marks the song index in $D41A (POT Y, read-only, so the
; store shows only in the register dump) and in $0340, counts its calls in
; $0341 and starts a 440 Hz triangle on voice 1; play stores a running
; counter in $D41A.
        .segment "CODE"
init:   jmp do_init
play:   jmp do_play
do_init:
        sta $d41a
        sta $0340
        inc $0341
        lda #<7493
        sta $d400
        lda #>7493
        sta $d401
        lda #$00
        sta $d405
        lda #$f0
        sta $d406
        lda #$0f
        sta $d418
        lda #$11
        sta $d404
        rts
do_play:
        inc counter
        lda counter
        sta $d41a
        rts
counter: .byte 0
